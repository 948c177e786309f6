/*
 * The CoreFoundation subset that the library and its callers use: reference-counted objects,
 * data, strings (UTF-16 code units), arrays, numbers, dictionaries, UUID constants and
 * per-thread run loops. Names, argument order and ownership follow the real framework:
 * functions with Create or Copy in their name return an object the caller releases; Get
 * functions return a borrowed reference.
 */
#ifndef OSTREL_PLATFORM_COREFOUNDATION_H
#define OSTREL_PLATFORM_COREFOUNDATION_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "OstrelUsbXface/platform/PlatformExport.h"

OSTREL_EXTERN_C_BEGIN

typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef unsigned char Boolean;
typedef UInt16 UniChar;
typedef long CFIndex;
typedef unsigned long CFOptionFlags;
typedef unsigned long CFTypeID;
typedef double CFTimeInterval;

typedef const void *CFTypeRef;

typedef struct {
  CFIndex location;
  CFIndex length;
} CFRange;

static inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
  CFRange range;
  range.location = location;
  range.length = length;
  return range;
}

typedef const struct __CFAllocator *CFAllocatorRef;
typedef const struct __CFData *CFDataRef;
typedef struct __CFData *CFMutableDataRef;
typedef const struct __CFString *CFStringRef;
typedef struct __CFString *CFMutableStringRef;
typedef const struct __CFArray *CFArrayRef;
typedef struct __CFArray *CFMutableArrayRef;
typedef const struct __CFNumber *CFNumberRef;
typedef const struct __CFDictionary *CFDictionaryRef;
typedef struct __CFDictionary *CFMutableDictionaryRef;
typedef const struct __CFUUID *CFUUIDRef;
typedef struct __CFRunLoop *CFRunLoopRef;
typedef struct __CFRunLoopSource *CFRunLoopSourceRef;
typedef CFStringRef CFRunLoopMode;

/* kCFAllocatorDefault is NULL, as on the real platform; every allocator here is the heap. */
#define kCFAllocatorDefault ((CFAllocatorRef)0)

/* ---- objects ---- */
OSTREL_PLATFORM_API CFTypeRef CFRetain(CFTypeRef cf);
OSTREL_PLATFORM_API void CFRelease(CFTypeRef cf);
OSTREL_PLATFORM_API CFIndex CFGetRetainCount(CFTypeRef cf);
OSTREL_PLATFORM_API Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
OSTREL_PLATFORM_API CFTypeID CFGetTypeID(CFTypeRef cf);
/* A description a person can read; the caller releases it. */
OSTREL_PLATFORM_API CFStringRef CFCopyDescription(CFTypeRef cf);
/* Prints CFCopyDescription to standard error, followed by a newline. */
OSTREL_PLATFORM_API void CFShow(CFTypeRef obj);

/* ---- data ---- */
OSTREL_PLATFORM_API CFTypeID CFDataGetTypeID(void);
OSTREL_PLATFORM_API CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8 *bytes, CFIndex length);
/* capacity 0 means unbounded. Appending grows the storage geometrically. */
OSTREL_PLATFORM_API CFMutableDataRef CFDataCreateMutable(CFAllocatorRef allocator, CFIndex capacity);
OSTREL_PLATFORM_API CFIndex CFDataGetLength(CFDataRef theData);
OSTREL_PLATFORM_API const UInt8 *CFDataGetBytePtr(CFDataRef theData);
OSTREL_PLATFORM_API UInt8 *CFDataGetMutableBytePtr(CFMutableDataRef theData);
OSTREL_PLATFORM_API void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8 *buffer);
OSTREL_PLATFORM_API void CFDataSetLength(CFMutableDataRef theData, CFIndex length);
OSTREL_PLATFORM_API void CFDataAppendBytes(CFMutableDataRef theData, const UInt8 *bytes, CFIndex length);
OSTREL_PLATFORM_API void CFDataDeleteBytes(CFMutableDataRef theData, CFRange range);

/* ---- strings: sequences of UTF-16 code units ---- */
typedef UInt32 CFStringEncoding;
#define kCFStringEncodingASCII ((CFStringEncoding)0x0600)
#define kCFStringEncodingUTF8 ((CFStringEncoding)0x08000100)

typedef enum {
  kCFCompareLessThan = -1,
  kCFCompareEqualTo = 0,
  kCFCompareGreaterThan = 1
} CFComparisonResult;

typedef CFOptionFlags CFStringCompareFlags;

OSTREL_PLATFORM_API CFTypeID CFStringGetTypeID(void);
/* maxLength 0 means unbounded. */
OSTREL_PLATFORM_API CFMutableStringRef CFStringCreateMutable(CFAllocatorRef alloc, CFIndex maxLength);
OSTREL_PLATFORM_API CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char *cStr,
                                                          CFStringEncoding encoding);
OSTREL_PLATFORM_API CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar *chars,
                                                             CFIndex numChars);
OSTREL_PLATFORM_API CFIndex CFStringGetLength(CFStringRef theString);
OSTREL_PLATFORM_API UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx);
OSTREL_PLATFORM_API void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar *buffer);
/* Writes a NUL-terminated string; false when it does not fit or cannot be encoded. */
OSTREL_PLATFORM_API Boolean CFStringGetCString(CFStringRef theString, char *buffer, CFIndex bufferSize,
                                               CFStringEncoding encoding);
OSTREL_PLATFORM_API void CFStringAppendCharacters(CFMutableStringRef theString, const UniChar *chars,
                                                  CFIndex numChars);
OSTREL_PLATFORM_API void CFStringAppendCString(CFMutableStringRef theString, const char *cStr,
                                               CFStringEncoding encoding);
OSTREL_PLATFORM_API void CFStringDelete(CFMutableStringRef theString, CFRange range);
/* Compares code unit by code unit (options 0). */
OSTREL_PLATFORM_API CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                                       CFStringCompareFlags compareOptions);
/* An interned, immortal string for a C literal; CFSTR("x") is the usual spelling. */
OSTREL_PLATFORM_API CFStringRef __CFStringMakeConstantString(const char *cStr);
#define CFSTR(cStr) __CFStringMakeConstantString("" cStr "")

/* ---- arrays ---- */
typedef const void *(*CFArrayRetainCallBack)(CFAllocatorRef allocator, const void *value);
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef allocator, const void *value);
typedef CFStringRef (*CFArrayCopyDescriptionCallBack)(const void *value);
typedef Boolean (*CFArrayEqualCallBack)(const void *value1, const void *value2);
typedef struct {
  CFIndex version;
  CFArrayRetainCallBack retain;
  CFArrayReleaseCallBack release;
  CFArrayCopyDescriptionCallBack copyDescription;
  CFArrayEqualCallBack equal;
} CFArrayCallBacks;
/* Retains and releases its values as CoreFoundation objects. */
OSTREL_PLATFORM_API extern const CFArrayCallBacks kCFTypeArrayCallBacks;

OSTREL_PLATFORM_API CFTypeID CFArrayGetTypeID(void);
/* callBacks NULL: the array holds plain pointers and never retains or releases them. */
OSTREL_PLATFORM_API CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                           const CFArrayCallBacks *callBacks);
OSTREL_PLATFORM_API CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void **values, CFIndex numValues,
                                             const CFArrayCallBacks *callBacks);
OSTREL_PLATFORM_API CFIndex CFArrayGetCount(CFArrayRef theArray);
OSTREL_PLATFORM_API const void *CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);
OSTREL_PLATFORM_API void CFArrayAppendValue(CFMutableArrayRef theArray, const void *value);
OSTREL_PLATFORM_API void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx);

/* ---- numbers ---- */
typedef enum {
  kCFNumberSInt8Type = 1,
  kCFNumberSInt16Type = 2,
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
  kCFNumberFloat32Type = 5,
  kCFNumberFloat64Type = 6,
  kCFNumberCharType = 7,
  kCFNumberShortType = 8,
  kCFNumberIntType = 9,
  kCFNumberLongType = 10,
  kCFNumberLongLongType = 11,
  kCFNumberFloatType = 12,
  kCFNumberDoubleType = 13,
  kCFNumberCFIndexType = 14
} CFNumberType;

OSTREL_PLATFORM_API CFTypeID CFNumberGetTypeID(void);
OSTREL_PLATFORM_API CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType theType, const void *valuePtr);
OSTREL_PLATFORM_API CFNumberType CFNumberGetType(CFNumberRef number);
/* Converting to a narrower integer type writes the low bits and returns false (the value is lossy). */
OSTREL_PLATFORM_API Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void *valuePtr);

/* ---- dictionaries (keys and values are retained CoreFoundation objects) ---- */
OSTREL_PLATFORM_API CFTypeID CFDictionaryGetTypeID(void);
OSTREL_PLATFORM_API CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity);
OSTREL_PLATFORM_API CFIndex CFDictionaryGetCount(CFDictionaryRef theDict);
OSTREL_PLATFORM_API const void *CFDictionaryGetValue(CFDictionaryRef theDict, const void *key);
OSTREL_PLATFORM_API void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void *key, const void *value);
OSTREL_PLATFORM_API void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void *key);

/* ---- UUIDs ---- */
typedef struct {
  UInt8 byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
  UInt8 byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
} CFUUIDBytes;

OSTREL_PLATFORM_API CFTypeID CFUUIDGetTypeID(void);
/* Interned: the same 16 bytes always give the same object, which is never freed. */
OSTREL_PLATFORM_API CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef alloc, UInt8 byte0, UInt8 byte1,
                                                             UInt8 byte2, UInt8 byte3, UInt8 byte4, UInt8 byte5,
                                                             UInt8 byte6, UInt8 byte7, UInt8 byte8, UInt8 byte9,
                                                             UInt8 byte10, UInt8 byte11, UInt8 byte12,
                                                             UInt8 byte13, UInt8 byte14, UInt8 byte15);
OSTREL_PLATFORM_API CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);

/* ---- run loops: one per thread, made on first use ---- */
OSTREL_PLATFORM_API extern const CFStringRef kCFRunLoopDefaultMode;
OSTREL_PLATFORM_API extern const CFStringRef kCFRunLoopCommonModes;

typedef enum {
  kCFRunLoopRunFinished = 1,      /* the mode has no sources */
  kCFRunLoopRunStopped = 2,       /* CFRunLoopStop */
  kCFRunLoopRunTimedOut = 3,      /* the time given ran out */
  kCFRunLoopRunHandledSource = 4  /* a source was performed and returnAfterSourceHandled was true */
} CFRunLoopRunResult;

typedef struct {
  CFIndex version; /* 0 */
  void *info;
  const void *(*retain)(const void *info);
  void (*release)(const void *info);
  CFStringRef (*copyDescription)(const void *info);
  Boolean (*equal)(const void *info1, const void *info2);
  CFOptionFlags (*hash)(const void *info);
  /* Called when the source is added to a run loop in a mode, and when it is removed. */
  void (*schedule)(void *info, CFRunLoopRef rl, CFRunLoopMode mode);
  void (*cancel)(void *info, CFRunLoopRef rl, CFRunLoopMode mode);
  /* Called on the run loop's thread after the source was signalled. */
  void (*perform)(void *info);
} CFRunLoopSourceContext;

OSTREL_PLATFORM_API CFTypeID CFRunLoopGetTypeID(void);
OSTREL_PLATFORM_API CFRunLoopRef CFRunLoopGetCurrent(void);
OSTREL_PLATFORM_API CFRunLoopRef CFRunLoopGetMain(void);
/* Adding a source twice, or removing one that is not there, does nothing. The run loop retains
 * the sources it holds. */
OSTREL_PLATFORM_API void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
OSTREL_PLATFORM_API void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
OSTREL_PLATFORM_API Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
/* Runs the current thread's run loop in the default mode until it is stopped or has no sources. */
OSTREL_PLATFORM_API void CFRunLoopRun(void);
OSTREL_PLATFORM_API CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                                          Boolean returnAfterSourceHandled);
/* Stop, wake-up and signal may be called from any thread. */
OSTREL_PLATFORM_API void CFRunLoopStop(CFRunLoopRef rl);
OSTREL_PLATFORM_API void CFRunLoopWakeUp(CFRunLoopRef rl);
OSTREL_PLATFORM_API CFTypeID CFRunLoopSourceGetTypeID(void);
OSTREL_PLATFORM_API CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef allocator, CFIndex order,
                                                             CFRunLoopSourceContext *context);
OSTREL_PLATFORM_API void CFRunLoopSourceSignal(CFRunLoopSourceRef source);
/* Removes the source from every run loop and mode; it is never performed again. */
OSTREL_PLATFORM_API void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
OSTREL_PLATFORM_API Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source);

OSTREL_EXTERN_C_END

#endif
