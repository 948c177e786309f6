// Owning references for tests: a handle the library made or a CoreFoundation object goes back
// through its release function when the test lets go of it, also when an assertion ends the test
// early. Owned<UsbInterfaceHandle>, Owned<CFMutableDataRef>, ... stand where the reference they
// hold is wanted (a call's argument converts to it), and get() names it.
#ifndef OSTREL_TEST_OWNED_H
#define OSTREL_TEST_OWNED_H

#include <string>
#include <utility>
#include <vector>

#include "OstrelUsbXface/OstrelUsbPrinterClass.h"
#include "OstrelUsbXface/OstrelUsbXface.h"

namespace ostrel::test {

// The release function of each kind of reference (every one of them accepts what was never made).
struct Releaser {
  void operator()(OstrelUsbInterface *handle) const { ReleaseUsbInterface(handle); }
  void operator()(OstrelUsbConfiguration *handle) const { ReleaseUsbConfiguration(handle); }
  void operator()(OstrelUsbDeviceList *handle) const { ReleaseDeviceList(handle); }
  void operator()(OstrelUsbPrinterDeviceId *id) const { ReleaseUsbPrinterDeviceId(id); }
  void operator()(OstrelUsbStreamWriter *writer) const { ReleaseUsbStreamWriter(writer); }
  // Any CoreFoundation object.
  void operator()(CFTypeRef object) const {
    if (object != nullptr) CFRelease(object);
  }
};

template <typename Reference>
class Owned {
 public:
  Owned() = default;
  explicit Owned(Reference reference) : reference_(reference) {}
  ~Owned() { reset(); }
  Owned(Owned &&other) noexcept : reference_(other.release()) {}
  Owned &operator=(Owned &&other) noexcept {
    reset(other.release());
    return *this;
  }
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;

  Reference get() const { return reference_; }
  operator Reference() const { return reference_; }  // NOLINT(google-explicit-constructor): stands for the reference
  Reference operator->() const { return reference_; }
  // Gives up the reference without releasing it.
  Reference release() { return std::exchange(reference_, nullptr); }
  // Releases the reference held and takes another.
  void reset(Reference reference = nullptr) {
    if (Reference old = std::exchange(reference_, reference)) Releaser{}(old);
  }

 private:
  Reference reference_ = nullptr;
};

inline Owned<CFMutableDataRef> mutableData(const std::vector<UInt8> &bytes = {}) {
  Owned<CFMutableDataRef> data(CFDataCreateMutable(nullptr, 0));
  if (!bytes.empty()) CFDataAppendBytes(data, bytes.data(), static_cast<CFIndex>(bytes.size()));
  return data;
}

inline Owned<CFDataRef> cfData(const std::vector<UInt8> &bytes) {
  return Owned<CFDataRef>(CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size())));
}

inline Owned<CFDataRef> cfData(const std::string &text) {
  return Owned<CFDataRef>(
      CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(text.data()), static_cast<CFIndex>(text.size())));
}

inline Owned<CFMutableStringRef> mutableString() {
  return Owned<CFMutableStringRef>(CFStringCreateMutable(nullptr, 0));
}

inline Owned<CFStringRef> cfString(const std::string &text) {
  return Owned<CFStringRef>(CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8));
}

// The bytes of a data object, and its bytes taken as text (one character a byte).
inline std::vector<UInt8> bytesOf(CFDataRef data) {
  const UInt8 *start = CFDataGetBytePtr(data);
  return std::vector<UInt8>(start, start + CFDataGetLength(data));
}

inline std::string textOf(CFDataRef data) {
  const UInt8 *start = CFDataGetBytePtr(data);
  return std::string(start, start + CFDataGetLength(data));
}

// A string's UTF-16 code units, each taken as one character (the tests' strings are ASCII).
inline std::string textOf(CFStringRef string) {
  std::string text;
  for (CFIndex i = 0; i < CFStringGetLength(string); ++i)
    text += static_cast<char>(CFStringGetCharacterAtIndex(string, i));
  return text;
}

}  // namespace ostrel::test

#endif
