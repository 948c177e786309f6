// The printer class's requests on the default pipe of a simulated printer: the device ID of the
// alternate asked for, the port status, and the two forms of the soft reset.
#include <ostream>

#include "SimBusTest.h"

namespace ostrel::test {
namespace {

// The request type packs direction, type and recipient: 0x80 marks device-to-host, 0x20 a class
// request, and the low bits the recipient, 1 for an interface and 3 for "other". So 0xA1 reads
// from an interface, while 0x21 and 0x23 differ only in the recipient, which is what tells the two
// soft reset forms apart.
constexpr std::uint8_t kClassIn = 0xA1;
constexpr std::uint8_t kClassToInterface = 0x21;
constexpr std::uint8_t kClassToOther = 0x23;

// A printer whose interface 0 lists a unidirectional alternate 0 and a bidirectional alternate 1,
// and whose interface 1 is vendor-specific.
sim::Device twoAlternatePrinter() {
  sim::Device device = testPrinter();
  sim::Interface unidirectional;
  unidirectional.number = 0;
  unidirectional.alternateSetting = 0;
  unidirectional.interfaceProtocol = 1;
  unidirectional.endpoints = {{kOut, kUSBBulk, 64, 0}};
  unidirectional.deviceIdAnswer = sim::deviceIdAnswer("MFG:Ostrel;MDL:Uni;CMD:PCL;");
  unidirectional.portStatus = 0x18;
  // The copy brings along the interface number, the device ID answer and the port status, so each
  // value that must differ is set again below. The cleared answer makes alternate 1 depend on
  // alternate 0's, and the distinct port status shows which alternate replied.
  sim::Interface bidirectional = unidirectional;
  bidirectional.alternateSetting = 1;
  bidirectional.interfaceProtocol = 2;
  bidirectional.endpoints = {{kOut, kUSBBulk, 64, 0}, {kIn, kUSBBulk, 64, 0}};
  bidirectional.deviceIdAnswer.clear();
  bidirectional.portStatus = 0x38;
  sim::Interface vendor;
  vendor.number = 1;
  vendor.interfaceClass = 255;
  vendor.endpoints = {{0x03, kUSBBulk, 64, 0}};
  // Gives the interface an answer it could return, so a stall on it comes from its class and not
  // from a missing device ID.
  vendor.deviceIdAnswer = sim::deviceIdAnswer("never asked");
  device.interfaces = {unidirectional, bidirectional, vendor};
  return device;
}

class PrinterClassRequestTest : public SimBusTest {
 protected:
  void SetUp() override { printer = simulator.attach(twoAlternatePrinter()); }

  struct Answer {
    IOReturn status;
    sim::Packet bytes;
  };
  // Sends one control request with a value of 0. What index means depends on the request: for the
  // device ID the high byte is the interface and the low byte the alternate, for the others it is
  // the interface number. The buffer is cut to the count the bus reports, so bytes holds only what
  // arrived and is empty when done stays 0.
  Answer request(std::uint8_t requestType, std::uint8_t request, std::uint16_t index, std::uint16_t length) {
    sim::Packet buffer(length);
    std::uint32_t done = 0;
    const IOReturn status =
        bus().controlRequest(printer, {requestType, request, 0, index, length}, buffer.data(), 1000, &done);
    buffer.resize(done);
    return {status, buffer};
  }
};

TEST_F(PrinterClassRequestTest, TheDeviceIdComesFromTheAlternateAskedForOrAnotherOfTheInterface) {
  const sim::Packet answer = sim::deviceIdAnswer("MFG:Ostrel;MDL:Uni;CMD:PCL;");
  // Alternate 0 has its own answer; alternate 1 has none and answers alternate 0's.
  for (std::uint16_t index : {0x0000, 0x0001}) {
    SCOPED_TRACE(index);
    const Answer got = request(kClassIn, 0, index, 1024);
    EXPECT_EQ(got.status, kIOReturnSuccess);
    EXPECT_EQ(got.bytes, answer);
  }
  // Asking for fewer bytes gets the first of them, as from any device.
  const Answer start = request(kClassIn, 0, 0x0000, 2);
  EXPECT_EQ(start.bytes, (sim::Packet{answer[0], answer[1]}));
}

TEST_F(PrinterClassRequestTest, AnAlternateWithAnAnswerOfItsOwnGivesIt) {
  sim::Device device = twoAlternatePrinter();
  // The subscript is the position in the list built by twoAlternatePrinter(), here alternate 1 of
  // interface 0, not interface 1.
  device.interfaces[1].deviceIdAnswer = sim::deviceIdAnswer("MFG:Ostrel;MDL:Bi;CMD:PCL;");
  printer = simulator.attach(device);
  EXPECT_EQ(request(kClassIn, 0, 0x0001, 1024).bytes, sim::deviceIdAnswer("MFG:Ostrel;MDL:Bi;CMD:PCL;"));
  EXPECT_EQ(request(kClassIn, 0, 0x0000, 1024).bytes, sim::deviceIdAnswer("MFG:Ostrel;MDL:Uni;CMD:PCL;"));
}

TEST_F(PrinterClassRequestTest, RequestsNoPrinterInterfaceAnswersStall) {
  struct Case {
    const char *what;
    std::uint8_t requestType;
    std::uint8_t request;
    std::uint16_t index;
  };
  // With the device ID layout, 0x0100 is interface 1, alternate 0, and 0x0500 is interface 5; the
  // port status and soft reset cases name interface 1 with a plain 1.
  for (const Case &c : {Case{"device ID of the vendor-specific interface", kClassIn, 0, 0x0100},
                        Case{"device ID of an interface the device lacks", kClassIn, 0, 0x0500},
                        Case{"port status of the vendor-specific interface", kClassIn, 1, 1},
                        Case{"soft reset of the vendor-specific interface", kClassToInterface, 2, 1},
                        Case{"a class request the printer class does not define", kClassIn, 7, 0}}) {
    SCOPED_TRACE(c.what);
    // A soft reset has no data stage, so its length is 0.
    const Answer got = request(c.requestType, c.request, c.index, c.requestType == kClassIn ? 64 : 0);
    EXPECT_EQ(got.status, kIOUSBPipeStalled);
    EXPECT_TRUE(got.bytes.empty());
  }
  EXPECT_EQ(simulator.softResets(printer, 1), 0u);
}

TEST_F(PrinterClassRequestTest, ThePortStatusIsThatOfTheAlternateTheInterfaceIsIn) {
  EXPECT_EQ(request(kClassIn, 1, 0, 1).bytes, sim::Packet{0x18});
  ASSERT_TRUE(simulator.leaveInAlternate(printer, 0, 1));
  EXPECT_EQ(request(kClassIn, 1, 0, 1).bytes, sim::Packet{0x38});

  sim::Device silent = twoAlternatePrinter();
  // Cleared on every alternate, so the stall does not depend on which one the newly attached
  // device is in.
  for (auto &interface : silent.interfaces) interface.portStatus.reset();
  printer = simulator.attach(silent);
  EXPECT_EQ(request(kClassIn, 1, 0, 1).status, kIOUSBPipeStalled);
}

struct SoftResetCase {
  const char *name;
  sim::SoftReset takes;
  bool interfaceFormResets;
  bool otherFormResets;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const SoftResetCase &c, std::ostream *out) { *out << c.name; }

class SoftResetFormTest : public PrinterClassRequestTest, public ::testing::WithParamInterface<SoftResetCase> {
 protected:
  void SetUp() override {
    sim::Device device = twoAlternatePrinter();
    // Both alternates of interface 0 get the same setting, so the switch to alternate 1 below does
    // not change which form is accepted.
    for (auto &interface : device.interfaces) interface.softReset = GetParam().takes;
    printer = simulator.attach(device);
    ASSERT_TRUE(simulator.leaveInAlternate(printer, 0, 1));  // the alternate with the IN endpoint
  }
};

TEST_P(SoftResetFormTest, AnAcceptedResetFlushesWhatWaitedAndARefusedOneStalls) {
  // Both forms go to the same device in turn, so the counter is read afresh each round. For
  // interfaceOnly, 0x21 raises it from n to n + 1 and empties the queue; 0x23 then stalls, the
  // counter stays at n + 1 and the queued answer is still read. Either way nothing is left over
  // for the next round.
  for (const auto &[requestType, resets] : {std::pair{kClassToInterface, GetParam().interfaceFormResets},
                                            std::pair{kClassToOther, GetParam().otherFormResets}}) {
    // The cast makes the trace show a number; a std::uint8_t would print as a character.
    SCOPED_TRACE(static_cast<int>(requestType));
    const unsigned before = simulator.softResets(printer, 0);
    simulator.queueIn(printer, kIn, bytesOf("stale answer"));
    EXPECT_EQ(request(requestType, 2, 0, 0).status, resets ? kIOReturnSuccess : kIOUSBPipeStalled);
    EXPECT_EQ(simulator.softResets(printer, 0), before + (resets ? 1 : 0));
    const Read next = read(kIn, 64, 10);
    if (resets) {
      EXPECT_EQ(next.status, kIOUSBTransactionTimeout) << "the printer flushed what waited";
    } else {
      EXPECT_EQ(next.bytes, bytesOf("stale answer"));
    }
  }
}

// The last argument turns each case's name into part of the test name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Forms, SoftResetFormTest,
                         ::testing::Values(SoftResetCase{"either", sim::SoftReset::eitherForm, true, true},
                                           SoftResetCase{"interfaceOnly", sim::SoftReset::interfaceForm, true, false},
                                           SoftResetCase{"otherOnly", sim::SoftReset::otherForm, false, true},
                                           SoftResetCase{"neither", sim::SoftReset::stalls, false, false}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(PrinterClassRequestTest, ReadsWaitingCountsTheAsynchronousReadsNotCompletedYet) {
  ASSERT_TRUE(simulator.leaveInAlternate(printer, 0, 1));
  EXPECT_EQ(simulator.readsWaiting(printer, kIn), 0u);
  sim::Packet buffer(64);
  int completions = 0;
  ASSERT_EQ(bus().submit(printer, kIn, buffer.data(), 64, [&](IOReturn, std::uint32_t) { ++completions; }),
            kIOReturnSuccess);
  EXPECT_EQ(simulator.readsWaiting(printer, kIn), 1u);
  // The waiting read completes inside this call, so the plain counter can be checked right after
  // it without a lock or a wait.
  simulator.queueIn(printer, kIn, bytesOf("x"));
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(simulator.readsWaiting(printer, kIn), 0u);
}

}  // namespace
}  // namespace ostrel::test
