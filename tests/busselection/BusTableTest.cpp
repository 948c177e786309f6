// Choosing the bus through the table of buses from C++: what the table lists, a bus chosen by its
// name, and the choices it refuses without touching the bus in use.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "OstrelUsbXface/OstrelUsbXface.h"
#include "OstrelUsbXface/platform/PlatformControl.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"

// Declared by hand, so it has to be kept in step with its definition; C linkage carries no
// parameter types for the linker to check.
extern "C" IOReturn ostrel_c_ask(UInt16 vendor, UInt16 product, const char *question, char *answer, size_t answerSize);

namespace ostrel::platform {
namespace {

constexpr UInt16 kSampleVendor = 0x3A5C;
constexpr UInt16 kSampleProduct = 0x0101;

// Shares the clean-up and the question that tells whether the sample printer is still the bus in
// use.
class BusTableTest : public ::testing::Test {
 protected:
  // Leave an empty simulated bus, never a real one, for whatever runs next in this program.
  void TearDown() override { sim::useSimulatedBus(nullptr); }

  // Returns the status and passes the text out separately, so a test can check both and tell a
  // failed exchange from a wrong answer.
  static IOReturn askSamplePrinterStatus(std::string *answer) {
    char text[64];
    const IOReturn status = ostrel_c_ask(kSampleVendor, kSampleProduct, "STATUS?", text, sizeof text);
    *answer = text;
    return status;
  }
};

TEST_F(BusTableTest, ListsEachBusOnceWithWhatItNeedsAndOneDefault) {
  struct Row {
    const char *name;
    BusNeed need;
  };
  // Together with the size check below, this pins the table to exactly these buses. A fourth one
  // would make names.size() 4 against 3 rows, so it needs a row here.
  const Row expected[] = {
      {kLibusbBus, BusNeed::libusb}, {kSamplePrinterBus, BusNeed::nothing}, {kSimulatedFileBus, BusNeed::filePath}};
  for (const Row &row : expected) {
    SCOPED_TRACE(row.name);
    const BusKind *kind = findBusKind(row.name);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->need, row.need);
    EXPECT_STRNE(kind->summary, "");
    EXPECT_STRNE(kind->shownAs, "");
  }
  std::set<std::string> names;
  std::set<std::string> defaults;
  for (const BusKind &kind : busKinds()) {
    // insert() reports false in second when the name is already in the set, which is how a
    // duplicate is caught.
    EXPECT_TRUE(names.insert(kind.name).second) << kind.name << " is listed twice";
    if (kind.isDefault) defaults.insert(kind.name);
  }
  EXPECT_EQ(names.size(), std::size(expected));
  // The registry falls back on real devices when a program chooses nothing.
  EXPECT_EQ(defaults, std::set<std::string>{kLibusbBus});
  // Converting to std::string makes this compare the characters and not the addresses of two
  // literals.
  EXPECT_EQ(busKinds().front().name, std::string(kLibusbBus));
  EXPECT_EQ(findBusKind("usbip"), nullptr);
}

// Success must not touch the message, and the printer's answer shows that the bus was really
// installed, not just reported as such.
TEST_F(BusTableTest, ABusChosenByNameIsInstalledAndTheMessageLeftAlone) {
  std::string message = "untouched";
  ASSERT_EQ(useBus(kSamplePrinterBus, {}, {}, &message), kIOReturnSuccess);
  EXPECT_EQ(message, "untouched");
  std::string answer;
  EXPECT_EQ(askSamplePrinterStatus(&answer), kIOReturnSuccess);
  EXPECT_EQ(answer, "READY");
}

struct RefusedChoice {
  const char *label;
  const char *name;
  const char *argument;
  const char *messagePart;
};

// Separate from BusTableTest because parameterised tests need their own suite.
class BusTableRefusalTest : public BusTableTest, public ::testing::WithParamInterface<RefusedChoice> {};

// A working bus is installed first, so the final question can show that the refusal left it in
// place.
TEST_P(BusTableRefusalTest, LeavesTheBusInUseAndSaysWhy) {
  ASSERT_EQ(useBus(kSamplePrinterBus), kIOReturnSuccess);
  const RefusedChoice &choice = GetParam();
  std::string message;
  EXPECT_EQ(useBus(choice.name, choice.argument, {}, &message), kIOReturnBadArgument);
  EXPECT_NE(message.find(choice.messagePart), std::string::npos) << message;
  std::string answer;
  EXPECT_EQ(askSamplePrinterStatus(&answer), kIOReturnSuccess);
  EXPECT_EQ(answer, "READY");
}

// The unknown name expects the known buses listed in the order libusb, sim, sample, so adding,
// renaming or reordering entries may require changing this text.
INSTANTIATE_TEST_SUITE_P(
    Choices, BusTableRefusalTest,
    ::testing::Values(RefusedChoice{"UnknownName", "usbip", "", "known: libusb, sim, sample"},
                      RefusedChoice{"ArgumentToABusThatTakesNone", kSamplePrinterBus, "printer.json", "no argument"},
                      RefusedChoice{"MissingFile", kSimulatedFileBus, "/nonexistent/bus.json", "cannot open"}),
    [](const ::testing::TestParamInfo<RefusedChoice> &choice) { return std::string(choice.param.label); });

}  // namespace
}  // namespace ostrel::platform
