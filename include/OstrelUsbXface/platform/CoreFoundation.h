/**
 * @file CoreFoundation.h
 * @brief The CoreFoundation subset that the library and its callers use: reference-counted
 * objects, data, strings (UTF-16 code units), arrays, numbers, dictionaries, UUID constants and
 * per-thread run loops.
 *
 * Names, argument order and ownership follow the real framework: functions with Create or Copy
 * in their name return an object the caller releases with CFRelease(); Get functions return a
 * borrowed reference. Where the real framework would crash, these refuse instead: NULL, an
 * object of another type, or a range outside the object makes the call do nothing and return
 * 0, NULL or false. Do not rely on that; it only keeps a fault from spreading.
 *
 * Threads: an object may be retained and released from any thread; changing one object from
 * two threads at once is the callers' to prevent. Each thread has its own run loop.
 *
 * C99 or later, or C++.
 */
#ifndef OSTREL_PLATFORM_COREFOUNDATION_H
#define OSTREL_PLATFORM_COREFOUNDATION_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "OstrelUsbXface/platform/PlatformExport.h"

OSTREL_EXTERN_C_BEGIN

typedef uint8_t UInt8;               /**< unsigned 8-bit integer */
typedef int8_t SInt8;                /**< signed 8-bit integer */
typedef uint16_t UInt16;             /**< unsigned 16-bit integer */
typedef int16_t SInt16;              /**< signed 16-bit integer */
typedef uint32_t UInt32;             /**< unsigned 32-bit integer */
typedef int32_t SInt32;              /**< signed 32-bit integer */
typedef uint64_t UInt64;             /**< unsigned 64-bit integer */
typedef int64_t SInt64;              /**< signed 64-bit integer */
typedef unsigned char Boolean;       /**< 0 false, 1 true */
typedef UInt16 UniChar;              /**< one UTF-16 code unit */
typedef long CFIndex;                /**< a count, length or index */
typedef unsigned long CFOptionFlags; /**< option bits */
typedef unsigned long CFTypeID;      /**< the type of an object, as CFGetTypeID() tells it */
typedef double CFTimeInterval;       /**< seconds */

typedef const void *CFTypeRef; /**< any CoreFoundation object */

/** @brief A range of bytes, characters or elements: a location and a length. */
typedef struct {
  CFIndex location; /**< index of the first */
  CFIndex length;   /**< how many */
} CFRange;

/**
 * @brief Makes a range.
 * @param location index of the first.
 * @param length how many.
 * @return the range.
 */
static inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
  CFRange range;
  range.location = location;
  range.length = length;
  return range;
}

typedef const struct __CFAllocator *CFAllocatorRef;    /**< an allocator; every one here is the heap */
typedef const struct __CFData *CFDataRef;              /**< bytes */
typedef struct __CFData *CFMutableDataRef;             /**< bytes that can grow and shrink */
typedef const struct __CFString *CFStringRef;          /**< text, as UTF-16 code units */
typedef struct __CFString *CFMutableStringRef;         /**< text that can be appended to and deleted from */
typedef const struct __CFArray *CFArrayRef;            /**< an ordered list of values */
typedef struct __CFArray *CFMutableArrayRef;           /**< a list that can change */
typedef const struct __CFNumber *CFNumberRef;          /**< a number */
typedef const struct __CFDictionary *CFDictionaryRef;  /**< keys and values */
typedef struct __CFDictionary *CFMutableDictionaryRef; /**< a dictionary that can change */
typedef const struct __CFUUID *CFUUIDRef;              /**< a constant UUID */
typedef struct __CFRunLoop *CFRunLoopRef;              /**< a thread's run loop */
typedef struct __CFRunLoopSource *CFRunLoopSourceRef;  /**< a source of events for run loops */
typedef CFStringRef CFRunLoopMode;                     /**< the name of a run-loop mode */

/** @brief The default allocator: NULL, as on the real platform; every allocator here is the heap. */
#define kCFAllocatorDefault ((CFAllocatorRef)0)

/* ---- objects ---- */
/**
 * @brief Adds a reference to an object.
 * @param cf the object.
 * @return @p cf.
 */
OSTREL_PLATFORM_API CFTypeRef CFRetain(CFTypeRef cf);
/**
 * @brief Gives back one reference; the last one frees the object.
 * @param cf the object.
 */
OSTREL_PLATFORM_API void CFRelease(CFTypeRef cf);
/**
 * @brief The object's reference count, for diagnostics.
 * @param cf the object.
 * @return the count; a large constant for interned objects that are never freed.
 */
OSTREL_PLATFORM_API CFIndex CFGetRetainCount(CFTypeRef cf);
/**
 * @brief Whether two objects are of one type and hold the same value.
 * @param cf1 an object.
 * @param cf2 another.
 * @return true when equal.
 */
OSTREL_PLATFORM_API Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
/**
 * @brief The object's type, to compare with the GetTypeID functions.
 * @param cf the object.
 * @return the type ID.
 */
OSTREL_PLATFORM_API CFTypeID CFGetTypeID(CFTypeRef cf);
/**
 * @brief A description of the object a person can read.
 * @param cf the object.
 * @return a new string, the caller's to release.
 */
OSTREL_PLATFORM_API CFStringRef CFCopyDescription(CFTypeRef cf);
/**
 * @brief Prints CFCopyDescription() of the object to standard error, followed by a newline.
 * @param obj the object.
 */
OSTREL_PLATFORM_API void CFShow(CFTypeRef obj);

/* ---- data ---- */
/** @brief The type of data objects. @return the type ID. */
OSTREL_PLATFORM_API CFTypeID CFDataGetTypeID(void);
/**
 * @brief Makes an immutable data object holding a copy of bytes.
 * @param allocator kCFAllocatorDefault.
 * @param bytes the bytes (may be NULL when @p length is 0).
 * @param length how many bytes.
 * @return a new object, the caller's to release; NULL when memory runs out.
 */
OSTREL_PLATFORM_API CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8 *bytes, CFIndex length);
/**
 * @brief Makes an empty data object that can grow; appending grows the storage geometrically.
 * @param allocator kCFAllocatorDefault.
 * @param capacity the most bytes it may hold; 0 means unbounded.
 * @return a new object, the caller's to release; NULL when memory runs out.
 */
OSTREL_PLATFORM_API CFMutableDataRef CFDataCreateMutable(CFAllocatorRef allocator, CFIndex capacity);
/**
 * @brief The number of bytes.
 * @param theData the object.
 * @return the length in bytes.
 */
OSTREL_PLATFORM_API CFIndex CFDataGetLength(CFDataRef theData);
/**
 * @brief The bytes, valid until the object changes or is freed.
 * @param theData the object.
 * @return a pointer to the first byte.
 */
OSTREL_PLATFORM_API const UInt8 *CFDataGetBytePtr(CFDataRef theData);
/**
 * @brief The bytes for writing, valid until the object's length changes or it is freed.
 * @param theData the object.
 * @return a pointer to the first byte.
 */
OSTREL_PLATFORM_API UInt8 *CFDataGetMutableBytePtr(CFMutableDataRef theData);
/**
 * @brief Copies a range of the bytes out.
 * @param theData the object.
 * @param range which bytes; must lie within the object.
 * @param buffer at least @p range.length bytes.
 */
OSTREL_PLATFORM_API void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8 *buffer);
/**
 * @brief Makes the object this long, cutting bytes off or adding zero bytes.
 * @param theData the object.
 * @param length the new length in bytes.
 */
OSTREL_PLATFORM_API void CFDataSetLength(CFMutableDataRef theData, CFIndex length);
/**
 * @brief Appends bytes.
 * @param theData the object.
 * @param bytes the bytes.
 * @param length how many.
 */
OSTREL_PLATFORM_API void CFDataAppendBytes(CFMutableDataRef theData, const UInt8 *bytes, CFIndex length);
/**
 * @brief Deletes a range of the bytes; those after it move down.
 * @param theData the object.
 * @param range which bytes; CFRangeMake(0, CFDataGetLength(d)) empties it.
 */
OSTREL_PLATFORM_API void CFDataDeleteBytes(CFMutableDataRef theData, CFRange range);

/* ---- strings: sequences of UTF-16 code units ---- */
typedef UInt32 CFStringEncoding; /**< how text is encoded as bytes */
/** @brief 7-bit ASCII. */
#define kCFStringEncodingASCII ((CFStringEncoding)0x0600)
/** @brief UTF-8. */
#define kCFStringEncodingUTF8 ((CFStringEncoding)0x08000100)

/** @brief The order of two strings. */
typedef enum {
  kCFCompareLessThan = -1,  /**< the first comes before */
  kCFCompareEqualTo = 0,    /**< equal */
  kCFCompareGreaterThan = 1 /**< the first comes after */
} CFComparisonResult;

typedef CFOptionFlags CFStringCompareFlags; /**< comparison options; only 0 is known */

/** @brief The type of strings. @return the type ID. */
OSTREL_PLATFORM_API CFTypeID CFStringGetTypeID(void);
/**
 * @brief Makes an empty string that can be appended to.
 * @param alloc NULL or kCFAllocatorDefault.
 * @param maxLength the most code units it may hold; 0 means unbounded.
 * @return a new string, the caller's to release; NULL when memory runs out.
 */
OSTREL_PLATFORM_API CFMutableStringRef CFStringCreateMutable(CFAllocatorRef alloc, CFIndex maxLength);
/**
 * @brief Makes a string from a NUL-terminated C string.
 * @param alloc NULL or kCFAllocatorDefault.
 * @param cStr the text.
 * @param encoding its encoding: kCFStringEncodingUTF8 or kCFStringEncodingASCII.
 * @return a new string, the caller's to release; NULL when the bytes are not of that encoding.
 */
OSTREL_PLATFORM_API CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char *cStr,
                                                          CFStringEncoding encoding);
/**
 * @brief Makes a string from UTF-16 code units.
 * @param alloc NULL or kCFAllocatorDefault.
 * @param chars the code units.
 * @param numChars how many.
 * @return a new string, the caller's to release.
 */
OSTREL_PLATFORM_API CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar *chars,
                                                             CFIndex numChars);
/**
 * @brief The number of UTF-16 code units.
 * @param theString the string.
 * @return the length in code units.
 */
OSTREL_PLATFORM_API CFIndex CFStringGetLength(CFStringRef theString);
/**
 * @brief One code unit.
 * @param theString the string.
 * @param idx its index, below the length.
 * @return the code unit.
 */
OSTREL_PLATFORM_API UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx);
/**
 * @brief Copies a range of code units out.
 * @param theString the string.
 * @param range which code units; must lie within the string.
 * @param buffer at least @p range.length code units.
 */
OSTREL_PLATFORM_API void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar *buffer);
/**
 * @brief Writes the string as a NUL-terminated C string.
 * @param theString the string.
 * @param buffer where to write.
 * @param bufferSize the buffer's size in bytes, the NUL included.
 * @param encoding kCFStringEncodingUTF8 or kCFStringEncodingASCII.
 * @return true when written; false when it does not fit or cannot be encoded.
 */
OSTREL_PLATFORM_API Boolean CFStringGetCString(CFStringRef theString, char *buffer, CFIndex bufferSize,
                                               CFStringEncoding encoding);
/**
 * @brief Appends UTF-16 code units.
 * @param theString the string.
 * @param chars the code units.
 * @param numChars how many.
 */
OSTREL_PLATFORM_API void CFStringAppendCharacters(CFMutableStringRef theString, const UniChar *chars, CFIndex numChars);
/**
 * @brief Appends a NUL-terminated C string.
 * @param theString the string.
 * @param cStr the text.
 * @param encoding its encoding.
 */
OSTREL_PLATFORM_API void CFStringAppendCString(CFMutableStringRef theString, const char *cStr,
                                               CFStringEncoding encoding);
/**
 * @brief Deletes a range of code units.
 * @param theString the string.
 * @param range which code units; CFRangeMake(0, CFStringGetLength(s)) empties it.
 */
OSTREL_PLATFORM_API void CFStringDelete(CFMutableStringRef theString, CFRange range);
/**
 * @brief Compares two strings code unit by code unit.
 * @param theString1 a string.
 * @param theString2 another.
 * @param compareOptions 0.
 * @return their order; kCFCompareEqualTo when equal.
 */
OSTREL_PLATFORM_API CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                                       CFStringCompareFlags compareOptions);
/**
 * @brief An interned string for a C literal, never freed; spelt CFSTR("x").
 * @param cStr the literal, UTF-8.
 * @return the string, not to be released.
 */
OSTREL_PLATFORM_API CFStringRef __CFStringMakeConstantString(const char *cStr);
/** @brief A constant string for a C literal; never released. */
#define CFSTR(cStr) __CFStringMakeConstantString("" cStr "")

/* ---- arrays ---- */
/** @brief Takes a reference on a value that joins an array. */
typedef const void *(*CFArrayRetainCallBack)(CFAllocatorRef allocator, const void *value);
/** @brief Gives back the reference of a value that leaves an array. */
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef allocator, const void *value);
/** @brief Describes a value for CFCopyDescription(). */
typedef CFStringRef (*CFArrayCopyDescriptionCallBack)(const void *value);
/** @brief Compares two values. */
typedef Boolean (*CFArrayEqualCallBack)(const void *value1, const void *value2);
/** @brief What an array does with its values; NULL members do nothing. */
typedef struct {
  CFIndex version;                                /**< 0 */
  CFArrayRetainCallBack retain;                   /**< when a value joins */
  CFArrayReleaseCallBack release;                 /**< when a value leaves */
  CFArrayCopyDescriptionCallBack copyDescription; /**< describes a value */
  CFArrayEqualCallBack equal;                     /**< compares values */
} CFArrayCallBacks;
/** @brief Callbacks that retain and release the values as CoreFoundation objects. */
OSTREL_PLATFORM_API extern const CFArrayCallBacks kCFTypeArrayCallBacks;

/** @brief The type of arrays. @return the type ID. */
OSTREL_PLATFORM_API CFTypeID CFArrayGetTypeID(void);
/**
 * @brief Makes an empty array that can change.
 * @param allocator kCFAllocatorDefault.
 * @param capacity the most values it may hold; 0 means unbounded.
 * @param callBacks what to do with the values; NULL: plain pointers, never retained or released.
 * @return a new array, the caller's to release; NULL when memory runs out.
 */
OSTREL_PLATFORM_API CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                           const CFArrayCallBacks *callBacks);
/**
 * @brief Makes an immutable array of values.
 * @param allocator kCFAllocatorDefault.
 * @param values the values.
 * @param numValues how many.
 * @param callBacks what to do with the values (&kCFTypeArrayCallBacks for objects), or NULL.
 * @return a new array, the caller's to release.
 */
OSTREL_PLATFORM_API CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void **values, CFIndex numValues,
                                             const CFArrayCallBacks *callBacks);
/**
 * @brief The number of values.
 * @param theArray the array.
 * @return the count.
 */
OSTREL_PLATFORM_API CFIndex CFArrayGetCount(CFArrayRef theArray);
/**
 * @brief One value, borrowed.
 * @param theArray the array.
 * @param idx its index, below the count.
 * @return the value.
 */
OSTREL_PLATFORM_API const void *CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);
/**
 * @brief Appends a value.
 * @param theArray the array.
 * @param value the value.
 */
OSTREL_PLATFORM_API void CFArrayAppendValue(CFMutableArrayRef theArray, const void *value);
/**
 * @brief Removes a value; those after it move down one place.
 * @param theArray the array.
 * @param idx its index.
 */
OSTREL_PLATFORM_API void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx);

/* ---- numbers ---- */
/** @brief The C type of a number's value, as it is passed in and out. */
typedef enum {
  kCFNumberSInt8Type = 1,     /**< SInt8 */
  kCFNumberSInt16Type = 2,    /**< SInt16 */
  kCFNumberSInt32Type = 3,    /**< SInt32 */
  kCFNumberSInt64Type = 4,    /**< SInt64 */
  kCFNumberFloat32Type = 5,   /**< float */
  kCFNumberFloat64Type = 6,   /**< double */
  kCFNumberCharType = 7,      /**< char */
  kCFNumberShortType = 8,     /**< short */
  kCFNumberIntType = 9,       /**< int */
  kCFNumberLongType = 10,     /**< long */
  kCFNumberLongLongType = 11, /**< long long */
  kCFNumberFloatType = 12,    /**< float */
  kCFNumberDoubleType = 13,   /**< double */
  kCFNumberCFIndexType = 14   /**< CFIndex */
} CFNumberType;

/** @brief The type of numbers. @return the type ID. */
OSTREL_PLATFORM_API CFTypeID CFNumberGetTypeID(void);
/**
 * @brief Makes a number.
 * @param allocator kCFAllocatorDefault.
 * @param theType the C type at @p valuePtr.
 * @param valuePtr the value.
 * @return a new number, the caller's to release.
 */
OSTREL_PLATFORM_API CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType theType, const void *valuePtr);
/**
 * @brief The type the number was made with.
 * @param number the number.
 * @return its type.
 */
OSTREL_PLATFORM_API CFNumberType CFNumberGetType(CFNumberRef number);
/**
 * @brief Writes the number's value as a C type.
 * @param number the number.
 * @param theType the C type to write.
 * @param valuePtr where to write it.
 * @return true when the value fits exactly; converting to a narrower integer type writes the low
 *   bits and returns false.
 */
OSTREL_PLATFORM_API Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void *valuePtr);

/* ---- dictionaries (keys and values are retained CoreFoundation objects) ---- */
/** @brief The type of dictionaries. @return the type ID. */
OSTREL_PLATFORM_API CFTypeID CFDictionaryGetTypeID(void);
/**
 * @brief Makes an empty dictionary whose keys and values are retained CoreFoundation objects.
 * @param allocator kCFAllocatorDefault.
 * @param capacity the most entries; 0 means unbounded.
 * @return a new dictionary, the caller's to release.
 */
OSTREL_PLATFORM_API CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity);
/**
 * @brief The number of entries.
 * @param theDict the dictionary.
 * @return the count.
 */
OSTREL_PLATFORM_API CFIndex CFDictionaryGetCount(CFDictionaryRef theDict);
/**
 * @brief The value of a key (compared with CFEqual()), borrowed.
 * @param theDict the dictionary.
 * @param key the key.
 * @return the value, or NULL.
 */
OSTREL_PLATFORM_API const void *CFDictionaryGetValue(CFDictionaryRef theDict, const void *key);
/**
 * @brief Sets the value of a key, replacing an earlier one; both are retained.
 * @param theDict the dictionary.
 * @param key the key.
 * @param value the value.
 */
OSTREL_PLATFORM_API void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void *key, const void *value);
/**
 * @brief Removes a key and its value.
 * @param theDict the dictionary.
 * @param key the key.
 */
OSTREL_PLATFORM_API void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void *key);

/* ---- UUIDs ---- */
/** @brief The 16 bytes of a UUID, in order. */
typedef struct {
  /** @{ */
  /** one byte of the UUID, byte0 first */
  UInt8 byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
  UInt8 byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
  /** @} */
} CFUUIDBytes;

/** @brief The type of UUIDs. @return the type ID. */
OSTREL_PLATFORM_API CFTypeID CFUUIDGetTypeID(void);
/**
 * @brief The constant UUID of 16 bytes, interned: the same bytes always give the same object,
 * which is never freed (and not released).
 * @param alloc NULL.
 * @param byte0 the first byte.
 * @param byte1 byte 1.
 * @param byte2 byte 2.
 * @param byte3 byte 3.
 * @param byte4 byte 4.
 * @param byte5 byte 5.
 * @param byte6 byte 6.
 * @param byte7 byte 7.
 * @param byte8 byte 8.
 * @param byte9 byte 9.
 * @param byte10 byte 10.
 * @param byte11 byte 11.
 * @param byte12 byte 12.
 * @param byte13 byte 13.
 * @param byte14 byte 14.
 * @param byte15 the last byte.
 * @return the UUID.
 */
OSTREL_PLATFORM_API CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef alloc, UInt8 byte0, UInt8 byte1,
                                                             UInt8 byte2, UInt8 byte3, UInt8 byte4, UInt8 byte5,
                                                             UInt8 byte6, UInt8 byte7, UInt8 byte8, UInt8 byte9,
                                                             UInt8 byte10, UInt8 byte11, UInt8 byte12, UInt8 byte13,
                                                             UInt8 byte14, UInt8 byte15);
/**
 * @brief A UUID's 16 bytes, as a plug-in's QueryInterface takes them.
 * @param uuid the UUID.
 * @return its bytes.
 */
OSTREL_PLATFORM_API CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);

/* ---- run loops: one per thread, made on first use ---- */
/** @brief The mode in which the library's sources (completions, arrivals) are served. */
OSTREL_PLATFORM_API extern const CFStringRef kCFRunLoopDefaultMode;
/** @brief The set of common modes, to add a source to every one of them. */
OSTREL_PLATFORM_API extern const CFStringRef kCFRunLoopCommonModes;

/** @brief Why CFRunLoopRunInMode() returned. */
typedef enum {
  kCFRunLoopRunFinished = 1,     /**< the mode has no sources */
  kCFRunLoopRunStopped = 2,      /**< CFRunLoopStop() */
  kCFRunLoopRunTimedOut = 3,     /**< the time given ran out */
  kCFRunLoopRunHandledSource = 4 /**< a source was performed and returnAfterSourceHandled was true */
} CFRunLoopRunResult;

/** @brief What a source made with CFRunLoopSourceCreate() does; NULL members do nothing. */
typedef struct {
  CFIndex version;                                        /**< 0 */
  void *info;                                             /**< handed to every callback */
  const void *(*retain)(const void *info);                /**< takes a reference on info when the source is made */
  void (*release)(const void *info);                      /**< gives it back when the source is freed */
  CFStringRef (*copyDescription)(const void *info);       /**< describes info */
  Boolean (*equal)(const void *info1, const void *info2); /**< compares two infos */
  CFOptionFlags (*hash)(const void *info);                /**< hashes info */
  void (*schedule)(void *info, CFRunLoopRef rl,
                   CFRunLoopMode mode); /**< called when the source is added to a run loop in a mode */
  void (*cancel)(void *info, CFRunLoopRef rl, CFRunLoopMode mode); /**< called when it is removed */
  void (*perform)(void *info); /**< called on the run loop's thread after the source was signalled */
} CFRunLoopSourceContext;

/** @brief The type of run loops. @return the type ID. */
OSTREL_PLATFORM_API CFTypeID CFRunLoopGetTypeID(void);
/**
 * @brief The calling thread's run loop, made on first use.
 * @return the run loop, borrowed.
 */
OSTREL_PLATFORM_API CFRunLoopRef CFRunLoopGetCurrent(void);
/**
 * @brief The main thread's run loop.
 * @return the run loop, borrowed.
 */
OSTREL_PLATFORM_API CFRunLoopRef CFRunLoopGetMain(void);
/**
 * @brief Adds a source to a run loop in a mode; the run loop retains it. Adding it twice does
 * nothing.
 * @param rl the run loop.
 * @param source the source.
 * @param mode the mode, usually kCFRunLoopDefaultMode.
 */
OSTREL_PLATFORM_API void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
/**
 * @brief Removes a source from a run loop's mode; removing one that is not there does nothing.
 * @param rl the run loop.
 * @param source the source.
 * @param mode the mode.
 */
OSTREL_PLATFORM_API void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
/**
 * @brief Whether a run loop's mode holds a source.
 * @param rl the run loop.
 * @param source the source.
 * @param mode the mode.
 * @return true when it does.
 */
OSTREL_PLATFORM_API Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
/** @brief Runs the current thread's run loop in the default mode until it is stopped or has no sources. */
OSTREL_PLATFORM_API void CFRunLoopRun(void);
/**
 * @brief Runs the current thread's run loop in a mode, serving only that mode's sources.
 * @param mode the mode, usually kCFRunLoopDefaultMode.
 * @param seconds the longest it runs.
 * @param returnAfterSourceHandled true to return after the first source performed.
 * @return why it returned; kCFRunLoopRunFinished at once when the mode has no sources.
 */
OSTREL_PLATFORM_API CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                                          Boolean returnAfterSourceHandled);
/**
 * @brief Makes the run loop's innermost run return; may be called from any thread.
 * @param rl the run loop.
 */
OSTREL_PLATFORM_API void CFRunLoopStop(CFRunLoopRef rl);
/**
 * @brief Wakes a waiting run loop so that it looks at its sources again; from any thread.
 * @param rl the run loop.
 */
OSTREL_PLATFORM_API void CFRunLoopWakeUp(CFRunLoopRef rl);
/** @brief The type of run-loop sources. @return the type ID. */
OSTREL_PLATFORM_API CFTypeID CFRunLoopSourceGetTypeID(void);
/**
 * @brief Makes a source that runs its context's perform callback after it is signalled.
 * @param allocator kCFAllocatorDefault.
 * @param order the order among sources (lower first).
 * @param context the callbacks; copied.
 * @return a new source, the caller's to release.
 */
OSTREL_PLATFORM_API CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef allocator, CFIndex order,
                                                             CFRunLoopSourceContext *context);
/**
 * @brief Marks a source as ready: its run loop performs it at its next pass (wake it with
 * CFRunLoopWakeUp()); from any thread.
 * @param source the source.
 */
OSTREL_PLATFORM_API void CFRunLoopSourceSignal(CFRunLoopSourceRef source);
/**
 * @brief Removes the source from every run loop and mode; it is never performed again.
 * @param source the source.
 */
OSTREL_PLATFORM_API void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
/**
 * @brief Whether a source is still valid (not invalidated).
 * @param source the source.
 * @return true while valid.
 */
OSTREL_PLATFORM_API Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source);

/* ---- file descriptors on run loops ---- */
/** @brief A file descriptor watched by run loops (CFFileDescriptorCreate()). */
typedef struct __CFFileDescriptor *CFFileDescriptorRef;
/** @brief The system's file descriptor, as CFFileDescriptorCreate() takes it. */
typedef int CFFileDescriptorNativeDescriptor;

/** @brief What a file descriptor is watched for, as bits of CFFileDescriptorEnableCallBacks(). */
enum {
  kCFFileDescriptorReadCallBack = 1UL << 0, /**< readable (or at its end, or in error) */
  kCFFileDescriptorWriteCallBack = 1UL << 1 /**< writable */
};

/**
 * @brief Called on the run loop's thread when the descriptor is ready for what was enabled.
 * @param f the file descriptor object.
 * @param callBackTypes the kinds that are ready; each is disabled before the call (enable it again
 *   to be called again).
 * @param info the context's info.
 */
typedef void (*CFFileDescriptorCallBack)(CFFileDescriptorRef f, CFOptionFlags callBackTypes, void *info);

/** @brief What CFFileDescriptorCreate() hands to its callback; NULL members do nothing. */
typedef struct {
  CFIndex version;                            /**< 0 */
  void *info;                                 /**< handed to the callback */
  void *(*retain)(void *info);                /**< takes a reference on info when the object is made */
  void (*release)(void *info);                /**< gives it back when the object is freed */
  CFStringRef (*copyDescription)(void *info); /**< describes info */
} CFFileDescriptorContext;

/** @brief The type of file descriptor objects. @return the type ID. */
OSTREL_PLATFORM_API CFTypeID CFFileDescriptorGetTypeID(void);
/**
 * @brief Makes an object that calls back when a file descriptor is ready, once its run-loop source
 * (CFFileDescriptorCreateRunLoopSource()) is on a run loop and the kind of readiness is enabled.
 *
 * Callbacks are one-shot: a kind is disabled when it is reported, so a callback that wants more
 * enables it again. The descriptor is not read or written by the object.
 * @param allocator kCFAllocatorDefault.
 * @param fd the descriptor; it stays open while the object is valid.
 * @param closeOnInvalidate true to close fd when the object is invalidated (or freed).
 * @param callout the callback.
 * @param context its info (copied; may be NULL for none).
 * @return a new object, the caller's to release; NULL for a negative fd or a NULL callout.
 */
OSTREL_PLATFORM_API CFFileDescriptorRef CFFileDescriptorCreate(CFAllocatorRef allocator,
                                                               CFFileDescriptorNativeDescriptor fd,
                                                               Boolean closeOnInvalidate,
                                                               CFFileDescriptorCallBack callout,
                                                               const CFFileDescriptorContext *context);
/**
 * @brief The descriptor the object watches.
 * @param f the object.
 * @return the descriptor; -1 for an object that is not a file descriptor object.
 */
OSTREL_PLATFORM_API CFFileDescriptorNativeDescriptor CFFileDescriptorGetNativeDescriptor(CFFileDescriptorRef f);
/**
 * @brief Copies the object's context.
 * @param f the object.
 * @param context where to copy it.
 */
OSTREL_PLATFORM_API void CFFileDescriptorGetContext(CFFileDescriptorRef f, CFFileDescriptorContext *context);
/**
 * @brief Asks to be called back when the descriptor becomes ready for these kinds; from any thread.
 * @param f the object.
 * @param callBackTypes kCFFileDescriptorReadCallBack, kCFFileDescriptorWriteCallBack or both.
 */
OSTREL_PLATFORM_API void CFFileDescriptorEnableCallBacks(CFFileDescriptorRef f, CFOptionFlags callBackTypes);
/**
 * @brief Stops watching for these kinds.
 * @param f the object.
 * @param callBackTypes the kinds.
 */
OSTREL_PLATFORM_API void CFFileDescriptorDisableCallBacks(CFFileDescriptorRef f, CFOptionFlags callBackTypes);
/**
 * @brief Ends the object for good: no callback follows, its source leaves every run loop, and the
 * descriptor is closed if the object was made to close it. Freeing the object does the same.
 * @param f the object.
 */
OSTREL_PLATFORM_API void CFFileDescriptorInvalidate(CFFileDescriptorRef f);
/**
 * @brief Whether the object is still valid.
 * @param f the object.
 * @return true until it is invalidated.
 */
OSTREL_PLATFORM_API Boolean CFFileDescriptorIsValid(CFFileDescriptorRef f);
/**
 * @brief The object's run-loop source, made on the first call; add it to a run loop in a mode for
 * the callbacks to run there.
 * @param allocator kCFAllocatorDefault.
 * @param f the object.
 * @param order the order among sources (lower first).
 * @return the source, with a reference the caller releases; NULL once the object is invalid.
 */
OSTREL_PLATFORM_API CFRunLoopSourceRef CFFileDescriptorCreateRunLoopSource(CFAllocatorRef allocator,
                                                                           CFFileDescriptorRef f, CFIndex order);

OSTREL_EXTERN_C_END

#endif
