// The library names every status its headers define and says what each means; a status it does
// not know gets no name at all, so that a caller prints the number instead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "OstrelUsbXface/OstrelUsbXface.h"

namespace {

struct NamedStatus {
  IOReturn status;
  const char *name;
  const char *meaning;
};

TEST(StatusNames, AStatusHasItsConstantsNameAndItsMeaning) {
  const NamedStatus cases[] = {
      {kIOReturnSuccess, "kIOReturnSuccess", "success"},
      {kIOReturnNoDevice, "kIOReturnNoDevice", "the device is not attached (any more)"},
      {kIOReturnExclusiveAccess, "kIOReturnExclusiveAccess", "another program holds the device"},
      {kIOReturnNotPrivileged, "kIOReturnNotPrivileged", "permission denied"},
      {kIOUSBPipeStalled, "kIOUSBPipeStalled", "the endpoint stalled"},
      {kIOUSBTransactionTimeout, "kIOUSBTransactionTimeout", "the transfer timed out"},
  };
  for (const NamedStatus &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(UsbStatusGetName(c.status), nullptr);
    EXPECT_STREQ(UsbStatusGetName(c.status), c.name);
    EXPECT_STREQ(UsbStatusGetMeaning(c.status), c.meaning);
  }
}

TEST(StatusNames, AStatusTheLibraryDoesNotKnowHasNoName) {
  for (const IOReturn unknown : {static_cast<IOReturn>(0xE0001234), static_cast<IOReturn>(1)}) {
    EXPECT_EQ(UsbStatusGetName(unknown), nullptr);
    EXPECT_EQ(UsbStatusGetMeaning(unknown), nullptr);
  }
}

// The constants as the header defines them: "#define kIOReturnNoDevice ((IOReturn)0xE00002C0)".
std::vector<std::pair<std::string, IOReturn>> definedStatuses() {
  std::ifstream header(OSTREL_IOKIT_HEADER);
  std::ostringstream text;
  text << header.rdbuf();
  const std::string content = text.str();
  const std::regex define(R"(#define\s+(kIO\w+)\s+\(\(IOReturn\)(0x[0-9A-Fa-f]+|0)\))");
  std::vector<std::pair<std::string, IOReturn>> statuses;
  for (auto match = std::sregex_iterator(content.begin(), content.end(), define); match != std::sregex_iterator();
       ++match)
    statuses.emplace_back((*match)[1], static_cast<IOReturn>(std::stoul((*match)[2], nullptr, 0)));
  return statuses;
}

TEST(StatusNames, EveryStatusTheHeadersDefineIsNamedAndExplainedAsASentencePart) {
  const auto statuses = definedStatuses();
  ASSERT_GE(statuses.size(), 20u) << "the header's status constants were not found";
  for (const auto &[name, status] : statuses) {
    SCOPED_TRACE(name);
    ASSERT_NE(UsbStatusGetName(status), nullptr);
    EXPECT_EQ(UsbStatusGetName(status), name);
    const std::string meaning = UsbStatusGetMeaning(status);
    ASSERT_FALSE(meaning.empty());
    // Words that go into a sentence: "cannot open the printer: <meaning> (<name>, 0x...)".
    EXPECT_TRUE(std::islower(static_cast<unsigned char>(meaning.front()))) << meaning;
    EXPECT_NE(meaning.back(), '.') << meaning;
  }
}

}  // namespace
