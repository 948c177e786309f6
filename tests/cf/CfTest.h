// The fixture of the CoreFoundation tests: every case must give back every object it made.
#ifndef OSTREL_TEST_CF_CFTEST_H
#define OSTREL_TEST_CF_CFTEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OstrelUsbXface/platform/CoreFoundation.h"
#include "OstrelUsbXface/platform/PlatformControl.h"

namespace ostrel::test {

class CfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::clearFaults();
    liveAtStart_ = platform::liveObjects().cfObjects;
  }
  void TearDown() override {
    platform::clearFaults();
    EXPECT_EQ(platform::liveObjects().cfObjects, liveAtStart_) << "objects made by the test are still alive";
  }
  std::size_t liveNow() const { return platform::liveObjects().cfObjects - liveAtStart_; }

 private:
  std::size_t liveAtStart_ = 0;
};

// The UTF-8 text of a string ("<not encodable>" when it has none).
inline std::string utf8(CFStringRef string) {
  std::vector<char> buffer(static_cast<std::size_t>(CFStringGetLength(string)) * 3 + 1);
  if (!CFStringGetCString(string, buffer.data(), static_cast<CFIndex>(buffer.size()), kCFStringEncodingUTF8)) {
    return "<not encodable>";
  }
  return buffer.data();
}

// The description of an object as UTF-8.
inline std::string descriptionOf(CFTypeRef object) {
  CFStringRef description = CFCopyDescription(object);
  std::string text = utf8(description);
  CFRelease(description);
  return text;
}

inline std::u16string unitsOf(CFStringRef string) {
  std::u16string units(static_cast<std::size_t>(CFStringGetLength(string)), u'\0');
  CFStringGetCharacters(string, CFRangeMake(0, CFStringGetLength(string)), reinterpret_cast<UniChar *>(units.data()));
  return units;
}

}  // namespace ostrel::test

#endif
