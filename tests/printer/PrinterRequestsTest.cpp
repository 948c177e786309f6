// The printer class's requests through interface handles, on simulated printers: how each goes
// out (addressed to the handle's interface and alternate, on a closed or an open interface), what
// comes back, and that a printer refusing one leaves everything else usable.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "OstrelUsbXface/OstrelUsbXface.h"
#include "Owned.h"
#include "SimulatorFixture.h"

namespace ostrel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Brother HL-L1232W over USB, https://github.com/Owl-Maintain/brlaser/issues/48: longer than two
// packets of the default pipe.
const std::string kBrotherId =
    "MFG:Brother;CMD:PJL,HBP,URF;MDL:HL-L1232W;CLS:PRINTER;CID:Brother Laser Type1;"
    "URF:W8,CP1,IS1,MT1-3-4-5-8,OB10,PQ3-4-5,RS300-600-1200,V1.5;";

using OwnedId = Owned<UsbPrinterDeviceIdHandle>;

using OwnedHandle = Owned<UsbInterfaceHandle>;

// The test printer with the Brother ID and a port status of 0x18 on interface 0, which is 0x10
// (selected) plus 0x08 (no error) with the paper-empty bit 0x20 clear. The ID is 138 characters,
// so its answer with the two length bytes in front is 140 bytes.
sim::Device brotherPrinter() {
  sim::Device device = testPrinter();
  device.interfaces[0].deviceIdAnswer = sim::deviceIdAnswer(kBrotherId);
  device.interfaces[0].portStatus = 0x18;
  return device;
}

// Holds one attached printer and one handle to it. A test describes a device, passes it to attach,
// makes requests through the handle, and then reads the platform call log to see what was sent.
class PrinterRequestsTest : public SimulatorTest {
 protected:
  void attach(const sim::Device &device) {
    id = bus->attach(device);
    handle.reset(CreateUsbInterface(kVendor, kProduct, 7));
    ASSERT_NE(handle, nullptr);
    // Creating the handle makes platform calls of its own. Clearing the log here means that the
    // counts and requests a test checks come from the requests it makes itself.
    platform::clearCallLog();
  }
  // The control requests the registry saw: bmRequestType, bRequest, wValue, wIndex, wLength, and
  // the status each ended with.
  struct Sent {
    // Indexes follow the order above: setup[0] is bmRequestType, setup[3] is wIndex and setup[4],
    // the last, is wLength.
    std::vector<std::int64_t> setup;
    IOReturn status;
  };
  // Rebuilds the requests from the call log, in the order they were made and with the refused ones
  // included. It covers what was logged since the last clearCallLog, so a test that opens the
  // interface itself clears the log again first if it counts calls.
  std::vector<Sent> controlRequests() const {
    std::vector<Sent> sent;
    for (const platform::PlatformCall &call : calls("ControlRequest")) {
      EXPECT_EQ(call.args.at(0), 0) << "the default pipe";
      // Skips args[0], the pipe checked just above, so that setup starts at bmRequestType.
      sent.push_back({std::vector<std::int64_t>(call.args.begin() + 1, call.args.end()), call.status});
    }
    return sent;
  }
  // Whether another client could open the printer's interface now.
  bool interfaceFree() const {
    // Probes with a second handle to the same printer, so an interface held open by the fixture's
    // own handle counts as taken. The probe's open and close are platform calls too: check the
    // counts of USBInterfaceOpen and USBInterfaceClose before calling this.
    OwnedHandle other(CreateUsbInterface(kVendor, kProduct, 7));
    const IOReturn status = UsbInterfaceOpen(other.get());
    if (status == kIOReturnSuccess) UsbInterfaceClose(other.get());
    return status == kIOReturnSuccess;
  }
  // A write and its answer on the bulk pipes of the open handle: the printer echoes what it gets.
  void expectBulkPipesWork() {
    // The responder turns each transfer received on the OUT pipe into one packet on the IN pipe,
    // so the two bytes written below must come back as two bytes read.
    bus->setResponder(id, kOut, kIn, [](const Bytes &received) { return std::vector<sim::Packet>{received}; });
    const UInt8 request[] = {'h', 'i'};
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, request, 2);
    // A capacity of 0 sets no limit on a mutable CFData, so the answer can grow to whatever is
    // read.
    CFMutableDataRef answer = CFDataCreateMutable(kCFAllocatorDefault, 0);
    EXPECT_EQ(UsbInterfaceWrite(handle.get(), data, 1000, 50, 0), kIOReturnSuccess);
    EXPECT_EQ(UsbInterfaceReadTO(handle.get(), answer, 100, 0), kIOReturnSuccess);
    EXPECT_EQ(CFDataGetLength(answer), 2);
    CFRelease(answer);
    CFRelease(data);
  }

  sim::DeviceId id = 0;
  OwnedHandle handle;
};

// The device ID request is accepted while the interface is closed, so one request is enough and no
// open is needed before it.
TEST_F(PrinterRequestsTest, OnAClosedInterfaceTheDeviceIdIsAskedWithoutOpeningIt) {
  attach(brotherPrinter());
  UsbPrinterDeviceIdHandle raw = nullptr;
  ASSERT_EQ(UsbPrinterGetDeviceId(handle.get(), &raw), kIOReturnSuccess);
  // Takes over the returned ID, so it is released even when a later assertion ends the test early.
  const OwnedId deviceId(raw);
  EXPECT_EQ(UsbPrinterDeviceIdGetString(deviceId.get()), kBrotherId);
  EXPECT_STREQ(UsbPrinterDeviceIdGetValue(deviceId.get(), "MDL"), "HL-L1232W");
  UInt32 length = 0;
  UsbPrinterDeviceIdGetAnswer(deviceId.get(), &length);
  // The raw answer keeps its two length bytes while the string leaves them out: 140 bytes against
  // 138 characters.
  EXPECT_EQ(length, kBrotherId.size() + 2);

  // Anyone may ask a printer its ID: the interface stays closed, free for the program that prints.
  const std::vector<Sent> sent = controlRequests();
  ASSERT_EQ(sent.size(), 1u);
  // 0xA1 is a class request to an interface that reads from the device. wIndex is 0 for interface
  // 0 in alternate 0, and 1024 is the size of the first request, whatever the ID's real length.
  EXPECT_EQ(sent[0].setup, (std::vector<std::int64_t>{0xA1, 0, 0, 0x0000, 1024}));
  EXPECT_EQ(sent[0].status, kIOReturnSuccess);
  // Counted before interfaceFree, whose own probe would add an open to the log.
  EXPECT_EQ(count("USBInterfaceOpen"), 0u);
  EXPECT_TRUE(interfaceFree());
  EXPECT_EQ(handle->GetStatus(), kIOReturnSuccess);
}

// Unlike the device ID, the port status request is refused on a closed interface, so the library
// has to open it, send the request again and close it.
TEST_F(PrinterRequestsTest, OnAClosedInterfaceThePortStatusIsReadWithTheInterfaceOpenedForIt) {
  attach(brotherPrinter());
  UsbPrinterPortStatus status{};
  ASSERT_EQ(UsbPrinterGetPortStatus(handle.get(), &status), kIOReturnSuccess);
  EXPECT_EQ(status.raw, 0x18);
  // Refused while closed, sent again once opened, and the interface closed afterwards.
  const std::vector<Sent> sent = controlRequests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].status, kIOReturnNotOpen);
  // Here wIndex is the plain interface number, and wLength is 1 because the status is a single
  // byte.
  EXPECT_EQ(sent[1].setup, (std::vector<std::int64_t>{0xA1, 1, 0, 0, 1}));
  EXPECT_EQ(sent[1].status, kIOReturnSuccess);
  EXPECT_EQ(count("USBInterfaceOpen"), 1u);
  EXPECT_EQ(count("USBInterfaceClose"), 1u);
  EXPECT_TRUE(interfaceFree());
}

// An interface that the caller opened must stay the caller's. The requests may use it, but closing
// it would break the caller's later reads and writes.
TEST_F(PrinterRequestsTest, OnAnOpenInterfaceTheRequestsLeaveItOpen) {
  attach(brotherPrinter());
  ASSERT_EQ(UsbInterfaceOpen(handle.get()), kIOReturnSuccess);
  // Drops the test's own open from the log, so that the count of 0 opens below speaks for the
  // requests alone.
  platform::clearCallLog();
  UsbPrinterDeviceIdHandle raw = nullptr;
  ASSERT_EQ(UsbPrinterGetDeviceId(handle.get(), &raw), kIOReturnSuccess);
  ReleaseUsbPrinterDeviceId(raw);
  UsbPrinterPortStatus status{};
  ASSERT_EQ(UsbPrinterGetPortStatus(handle.get(), &status), kIOReturnSuccess);
  // One request for the ID and one for the status: with the interface already open, the status is
  // not refused first and sent again.
  EXPECT_EQ(controlRequests().size(), 2u);
  EXPECT_EQ(count("USBInterfaceOpen"), 0u);
  EXPECT_EQ(count("USBInterfaceClose"), 0u);
  // The probe is refused because the fixture's handle still holds the interface.
  EXPECT_FALSE(interfaceFree());
  expectBulkPipesWork();
}

// The two requests build wIndex differently. On interface 0 in alternate 0 both give 0, so this
// test uses interface 1 in alternate 1, where a mix-up shows.
TEST_F(PrinterRequestsTest, TheDeviceIdRequestNamesTheInterfaceAndTheAlternateItIsIn) {
  // A vendor-specific interface 0, and the printer at interface 1 in a bidirectional alternate 1.
  sim::Device device = testPrinter();
  sim::Interface vendor;
  vendor.number = 0;
  vendor.interfaceClass = 255;
  vendor.endpoints = {{0x03, kUSBBulk, 64, 0}};
  sim::Interface unidirectional;
  unidirectional.number = 1;
  unidirectional.interfaceProtocol = 1;
  unidirectional.endpoints = {{kOut, kUSBBulk, 64, 0}};
  // The copy keeps interface number 1, which makes this a second alternate of the same interface
  // and not another interface.
  sim::Interface bidirectional = unidirectional;
  bidirectional.alternateSetting = 1;
  bidirectional.interfaceProtocol = 2;
  bidirectional.endpoints = {{kOut, kUSBBulk, 64, 0}, {kIn, kUSBBulk, 64, 0}};
  // Only this alternate is given an ID and a port status.
  bidirectional.deviceIdAnswer = sim::deviceIdAnswer(kBrotherId);
  bidirectional.portStatus = 0x18;
  device.interfaces = {vendor, unidirectional, bidirectional};
  attach(device);

  UsbPrinterDeviceIdHandle raw = nullptr;
  ASSERT_EQ(UsbPrinterGetDeviceId(handle.get(), &raw), kIOReturnSuccess);
  ReleaseUsbPrinterDeviceId(raw);
  UsbPrinterPortStatus status{};
  ASSERT_EQ(UsbPrinterGetPortStatus(handle.get(), &status), kIOReturnSuccess);
  // The port status is sent twice: refused while the interface is closed, then once it is opened.
  const std::vector<Sent> sent = controlRequests();
  ASSERT_EQ(sent.size(), 3u);
  // The interface number is in the high byte and the alternate in the low byte: (1 << 8) | 1 is
  // 0x0101. The test selects no alternate itself, so the value also shows that the handle's
  // interface is in alternate 1.
  EXPECT_EQ(sent[0].setup, (std::vector<std::int64_t>{0xA1, 0, 0, 0x0101, 1024}));
  // The port status names the interface alone, so wIndex is 1 and not 0x0101. sent[1] is the same
  // request, refused while the interface was closed.
  EXPECT_EQ(sent[2].setup, (std::vector<std::int64_t>{0xA1, 1, 0, 1, 1}));
}

TEST_F(PrinterRequestsTest, AnIdLongerThanTheFirstRequestIsAskedForAgainAtItsLength) {
  std::string longId = "MFG:Ostrel;MDL:Long;CMD:PCL;DES:";
  // The text before the filler is 32 characters, so the ID has 32 + 1500 + 1 = 1533 characters and
  // the answer 1535 bytes, more than the 1024 first asked for.
  longId += std::string(1500, 'x') + ";";
  sim::Device device = testPrinter();
  device.interfaces[0].deviceIdAnswer = sim::deviceIdAnswer(longId);
  attach(device);
  ASSERT_EQ(UsbInterfaceOpen(handle.get()), kIOReturnSuccess);
  platform::clearCallLog();

  UsbPrinterDeviceIdHandle raw = nullptr;
  ASSERT_EQ(UsbPrinterGetDeviceId(handle.get(), &raw), kIOReturnSuccess);
  const OwnedId deviceId(raw);
  EXPECT_EQ(UsbPrinterDeviceIdGetString(deviceId.get()), longId);
  // No quirk may be reported here: the length bytes are in the right order and agree with the ID,
  // even though it took two requests to read.
  EXPECT_EQ(UsbPrinterDeviceIdGetQuirks(deviceId.get()), 0u);
  const std::vector<Sent> sent = controlRequests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].setup.back(), 1024);
  // The second request asks for exactly the length the answer states, 1535 bytes with the length
  // bytes counted in.
  EXPECT_EQ(sent[1].setup.back(), static_cast<std::int64_t>(longId.size() + 2));
}

// The answer needs a second request, whose size depends on length bytes that are in the wrong
// order. The whole ID must arrive all the same, with the swap reported as a quirk.
TEST_F(PrinterRequestsTest, ALongIdWhoseLengthIsTheWrongWayRoundStillComesWhole) {
  const std::string longId = "MFG:Ostrel;MDL:Swapped;DES:" + std::string(1100, 'y') + ";";
  const std::size_t length = longId.size() + 2;
  sim::Device device = testPrinter();
  // The low byte goes first here. The ID has 27 + 1100 + 1 = 1128 characters, so the length is
  // 1130, or 0x046A, stored as 0x6A 0x04. Read high byte first, as the format has it, that would
  // be 27140.
  device.interfaces[0].deviceIdAnswer = {static_cast<std::uint8_t>(length & 0xFF),
                                         static_cast<std::uint8_t>(length >> 8)};
  // The ID is appended by hand because sim::deviceIdAnswer would put correct length bytes in front
  // of it.
  device.interfaces[0].deviceIdAnswer.insert(device.interfaces[0].deviceIdAnswer.end(), longId.begin(), longId.end());
  attach(device);
  UsbPrinterDeviceIdHandle raw = nullptr;
  ASSERT_EQ(UsbPrinterGetDeviceId(handle.get(), &raw), kIOReturnSuccess);
  const OwnedId deviceId(raw);
  EXPECT_EQ(UsbPrinterDeviceIdGetString(deviceId.get()), longId);
  EXPECT_EQ(UsbPrinterDeviceIdGetQuirks(deviceId.get()), static_cast<UInt32>(kUsbPrinterDeviceIdLengthSwapped));
}

// A failed second request must not cost the caller what the first one brought. The call succeeds
// with a shortened ID.
TEST_F(PrinterRequestsTest, APrinterThatRefusesTheLongerRequestStillGivesTheFirstPart) {
  std::string longId = "MFG:Ostrel;MDL:Long;DES:" + std::string(1100, 'x') + ";";
  sim::Device device = testPrinter();
  device.interfaces[0].deviceIdAnswer = sim::deviceIdAnswer(longId);
  attach(device);
  ASSERT_EQ(UsbInterfaceOpen(handle.get()), kIOReturnSuccess);
  // The first request succeeds and brings 1024 bytes; the second, for the full 1127 bytes, stalls.
  platform::injectFault("ControlRequest", kIOUSBPipeStalled, platform::FaultSchedule::nth(2));
  UsbPrinterDeviceIdHandle raw = nullptr;
  ASSERT_EQ(UsbPrinterGetDeviceId(handle.get(), &raw), kIOReturnSuccess);
  const OwnedId deviceId(raw);
  // Of the 1024 bytes received, two are the length, which leaves 1022 characters. The cut falls
  // inside the DES value.
  EXPECT_EQ(std::string(UsbPrinterDeviceIdGetString(deviceId.get())), longId.substr(0, 1022));
  // Keys that end before the cut can still be looked up in the shortened ID.
  EXPECT_STREQ(UsbPrinterDeviceIdGetValue(deviceId.get(), "MFG"), "Ostrel");
}

// A stall is the printer's way to refuse one request. It must be returned to the caller without
// marking the handle as failed or disturbing the pipes.
TEST_F(PrinterRequestsTest, APrinterThatStallsARequestLeavesTheHandleAndItsPipesUsable) {
  sim::Device device = testPrinter();  // no device ID
  device.interfaces[0].portStatus = 0x18;
  attach(device);
  ASSERT_EQ(UsbInterfaceOpen(handle.get()), kIOReturnSuccess);
  // The address of id serves only as a value that is not null. It is never used as a device ID;
  // the call has to replace it with null when it fails.
  UsbPrinterDeviceIdHandle raw = reinterpret_cast<UsbPrinterDeviceIdHandle>(&id);  // must be cleared
  EXPECT_EQ(UsbPrinterGetDeviceId(handle.get(), &raw), kIOUSBPipeStalled);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(handle->GetStatus(), kIOReturnSuccess) << "the status-gated calls must not refuse now";
  // The default pipe takes the next request, and the bulk pipes carry data as before.
  UsbPrinterPortStatus status{};
  EXPECT_EQ(UsbPrinterGetPortStatus(handle.get(), &status), kIOReturnSuccess);
  EXPECT_EQ(status.raw, 0x18);
  expectBulkPipesWork();
}

// The answer is a single byte, too short to hold the two-byte length, so there is no ID to hand
// out: the call fails and the out value is null.
TEST_F(PrinterRequestsTest, AnAnswerShorterThanItsLengthBytesIsAnUnderrun) {
  sim::Device device = testPrinter();
  device.interfaces[0].deviceIdAnswer = {0x00};
  attach(device);
  UsbPrinterDeviceIdHandle raw = nullptr;
  EXPECT_EQ(UsbPrinterGetDeviceId(handle.get(), &raw), kIOReturnUnderrun);
  EXPECT_EQ(raw, nullptr);
}

// One status byte and the three flags it must decode to. Paper empty is 0x20, selected is 0x10 and
// no error is 0x08, so 0x30 means out of paper and selected, with an error.
struct PortStatusCase {
  const char *name;
  std::uint8_t byte;
  bool paperEmpty;
  bool selected;
  bool noError;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PortStatusCase. Failures then show the case's name instead of its raw bytes.
void PrintTo(const PortStatusCase &c, std::ostream *out) { *out << c.name; }

// WithParamInterface adds GetParam to the existing fixture. TestWithParam would bring in
// ::testing::Test a second time.
class PortStatusTest : public PrinterRequestsTest, public ::testing::WithParamInterface<PortStatusCase> {};

TEST_P(PortStatusTest, TheByteAndItsThreeBitsComeBack) {
  sim::Device device = testPrinter();
  device.interfaces[0].portStatus = GetParam().byte;
  attach(device);
  // Each field starts with a value that no case expects: 0xEE is not among the bytes tested, and 2
  // equals neither true nor false. A field the call leaves unwritten therefore fails the
  // comparison.
  UsbPrinterPortStatus status{0xEE, 2, 2, 2};
  ASSERT_EQ(UsbPrinterGetPortStatus(handle.get(), &status), kIOReturnSuccess);
  EXPECT_EQ(status.raw, GetParam().byte);
  EXPECT_EQ(status.paperEmpty, GetParam().paperEmpty);
  EXPECT_EQ(status.selected, GetParam().selected);
  EXPECT_EQ(status.noError, GetParam().noError);
}

// 0xC7 is 0xFF without 0x38, so it sets every bit except the three that carry meaning and must
// give no flags. The case names become part of the test names, so they have to be unique and made
// of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Bytes, PortStatusTest,
                         ::testing::Values(PortStatusCase{"readyToPrint", 0x18, false, true, true},
                                           PortStatusCase{"outOfPaper", 0x30, true, true, false},
                                           PortStatusCase{"offlineWithAnError", 0x00, false, false, false},
                                           PortStatusCase{"reservedBitsOnly", 0xC7, false, false, false},
                                           PortStatusCase{"everyBit", 0xFF, true, true, true}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(PrinterRequestsTest, APrinterWithoutThePortStatusStallsItAndTheOutValueStays) {
  attach(testPrinter());
  // The values are not zero, so clearing the structure on failure would show. This differs from
  // UsbPrinterGetDeviceId, which sets its out value to null when it fails.
  UsbPrinterPortStatus status{0x42, 1, 1, 1};
  EXPECT_EQ(UsbPrinterGetPortStatus(handle.get(), &status), kIOUSBPipeStalled);
  EXPECT_EQ(status.raw, 0x42);
}

// What the simulated printer accepts, and what the call must return, report and send for it.
// formUsed is 0 when neither form was taken.
struct SoftResetCase {
  const char *name;
  sim::SoftReset takes;
  IOReturn status;
  UInt8 formUsed;
  std::vector<std::int64_t> formsSent;  // bmRequestType of each request, in order
};

void PrintTo(const SoftResetCase &c, std::ostream *out) { *out << c.name; }

class SoftResetTest : public PrinterRequestsTest, public ::testing::WithParamInterface<SoftResetCase> {};

TEST_P(SoftResetTest, TheClassFormGoesFirstAndTheOtherFormOnlyAfterAStall) {
  sim::Device device = testPrinter();
  device.interfaces[0].softReset = GetParam().takes;
  attach(device);
  ASSERT_EQ(UsbInterfaceOpen(handle.get()), kIOReturnSuccess);
  // Three bytes wait on the IN pipe before the reset. Whether they can still be read afterwards
  // tells whether the printer really flushed its data.
  bus->queueIn(id, kIn, {'o', 'l', 'd'});
  platform::clearCallLog();

  // Starts at a value that is no expected result, so the 0 expected when both forms stall must
  // have been written by the call.
  UInt8 used = 0xEE;
  EXPECT_EQ(UsbPrinterSoftReset(handle.get(), &used), GetParam().status);
  EXPECT_EQ(used, GetParam().formUsed);
  std::vector<std::int64_t> forms;
  for (const Sent &sent : controlRequests()) {
    forms.push_back(sent.setup[0]);
    EXPECT_EQ(sent.setup[1], 2);  // SOFT_RESET
    EXPECT_EQ(sent.setup[3], 0);  // interface 0
  }
  EXPECT_EQ(forms, GetParam().formsSent);
  const bool reset = GetParam().status == kIOReturnSuccess;
  // The simulator's own count, which shows that the reset took effect once and was not merely
  // reported.
  EXPECT_EQ(bus->softResets(id, 0), reset ? 1u : 0u);
  // After a reset the host's ends of both bulk pipes are put back too.
  EXPECT_EQ(count("ClearPipeStallBothEnds"), reset ? 2u : 0u);
  EXPECT_EQ(handle->GetStatus(), kIOReturnSuccess);
  // A printer that reset flushed what waited to be read; one that did not still has it.
  CFMutableDataRef waiting = CFDataCreateMutable(kCFAllocatorDefault, 0);
  // The returned status is left out on purpose, since with nothing waiting the read has no data to
  // bring. The length below decides.
  UsbInterfaceReadTO(handle.get(), waiting, 10, 0);
  EXPECT_EQ(CFDataGetLength(waiting), reset ? 0 : 3);
  CFRelease(waiting);
  expectBulkPipesWork();
}

// 0x21 addresses the class request to the interface and 0x23 to the recipient called other. A
// printer that takes the first form never sees the second; one that stalls the first gets 0x21 and
// then 0x23.
INSTANTIATE_TEST_SUITE_P(
    Forms, SoftResetTest,
    ::testing::Values(
        SoftResetCase{
            "takesEither", sim::SoftReset::eitherForm, kIOReturnSuccess, kUsbPrinterSoftResetToInterface, {0x21}},
        SoftResetCase{"takesTheClassForm",
                      sim::SoftReset::interfaceForm,
                      kIOReturnSuccess,
                      kUsbPrinterSoftResetToInterface,
                      {0x21}},
        SoftResetCase{"needsTheOtherForm",
                      sim::SoftReset::otherForm,
                      kIOReturnSuccess,
                      kUsbPrinterSoftResetToOther,
                      {0x21, 0x23}},
        SoftResetCase{"takesNeither", sim::SoftReset::stalls, kIOUSBPipeStalled, 0, {0x21, 0x23}}),
    [](const auto &param) { return std::string(param.param.name); });

// Also covers a caller that does not want to know which form was used and passes null for it.
TEST_F(PrinterRequestsTest, AResetOfAClosedInterfaceOpensItAndGivesItBack) {
  attach(testPrinter());
  EXPECT_EQ(UsbPrinterSoftReset(handle.get(), nullptr), kIOReturnSuccess);
  EXPECT_EQ(bus->softResets(id, 0), 1u);
  EXPECT_EQ(count("USBInterfaceOpen"), 1u);
  EXPECT_EQ(count("USBInterfaceClose"), 1u);
  EXPECT_TRUE(interfaceFree());
}

TEST_F(PrinterRequestsTest, AnotherProgramHoldingTheInterfaceLetsOnlyTheDeviceIdThrough) {
  attach(brotherPrinter());
  // From here the interface belongs to someone else, so any request that has to open it first
  // fails with kIOReturnExclusiveAccess. The device ID needs no open and still succeeds.
  bus->holdInterface(id, 0, -1);
  UsbPrinterDeviceIdHandle raw = nullptr;
  EXPECT_EQ(UsbPrinterGetDeviceId(handle.get(), &raw), kIOReturnSuccess);
  ReleaseUsbPrinterDeviceId(raw);
  UsbPrinterPortStatus status{};
  EXPECT_EQ(UsbPrinterGetPortStatus(handle.get(), &status), kIOReturnExclusiveAccess);
  EXPECT_EQ(UsbPrinterSoftReset(handle.get(), nullptr), kIOReturnExclusiveAccess);
}

TEST_F(PrinterRequestsTest, WithoutAnInterfaceOrAPrinterNothingIsSent) {
  // This handle has no interface behind it. The requests have to notice that themselves, before
  // any platform call, which is why the log must stay empty.
  OwnedHandle nowhere(CreateUsbInterface(0, 0, 0));
  platform::clearCallLog();
  UsbPrinterDeviceIdHandle raw = nullptr;
  EXPECT_EQ(UsbPrinterGetDeviceId(nowhere.get(), &raw), kIOReturnNoDevice);
  UsbPrinterPortStatus status{};
  EXPECT_EQ(UsbPrinterGetPortStatus(nowhere.get(), &status), kIOReturnNoDevice);
  EXPECT_EQ(UsbPrinterSoftReset(nowhere.get(), nullptr), kIOReturnNoDevice);
  EXPECT_TRUE(platform::callLog().empty());

  attach(brotherPrinter());
  ASSERT_EQ(UsbInterfaceOpen(handle.get()), kIOReturnSuccess);
  // The printer leaves while its interface is open, so here the handle had a working interface,
  // unlike the one above.
  bus->detach(id);
  EXPECT_EQ(UsbPrinterGetDeviceId(handle.get(), &raw), kIOReturnNoDevice);
  EXPECT_EQ(UsbPrinterGetPortStatus(handle.get(), &status), kIOReturnNoDevice);
  EXPECT_EQ(UsbPrinterSoftReset(handle.get(), nullptr), kIOReturnNoDevice);
}

// Each platform call that the three requests make, failed in turn: the request reports a failure
// (or, where the call was only a step that has a way round, the right answer), the interface is
// never left claimed, and nothing is left alive.
TEST_F(PrinterRequestsTest, EachFailingPlatformCallLeavesNothingBehind) {
  sim::Device device = brotherPrinter();
  device.interfaces[0].softReset = sim::SoftReset::otherForm;  // both forms are sent
  attach(device);
  // Makes the three requests in a fixed order and returns five flags: ID read, ID correct, status
  // read, status correct, reset done. The checks below use these positions. A null ID counts as
  // not correct.
  const auto play = [this]() {
    UsbPrinterDeviceIdHandle raw = nullptr;
    const IOReturn idStatus = UsbPrinterGetDeviceId(handle.get(), &raw);
    const bool idRight = raw != nullptr && UsbPrinterDeviceIdGetString(raw) == kBrotherId;
    ReleaseUsbPrinterDeviceId(raw);
    UsbPrinterPortStatus status{};
    const IOReturn portStatus = UsbPrinterGetPortStatus(handle.get(), &status);
    const IOReturn resetStatus = UsbPrinterSoftReset(handle.get(), nullptr);
    return std::vector<bool>{idStatus == kIOReturnSuccess, idRight, portStatus == kIOReturnSuccess,
                             portStatus == kIOReturnSuccess && status.raw == 0x18, resetStatus == kIOReturnSuccess};
  };
  platform::clearFaultPoints();
  platform::setFaultPointCountingEnabled(true);
  // This run without faults records which platform calls are made and how often. It has to succeed
  // completely, or the list would miss calls that come after a failure.
  ASSERT_EQ(play(), std::vector<bool>(5, true));
  platform::setFaultPointCountingEnabled(false);
  const std::vector<platform::FaultPoint> points = platform::faultPoints();
  std::vector<std::string> operations;
  for (const platform::FaultPoint &point : points) operations.push_back(point.operation);
  // Guards the loop below: an operation missing from the recorded list would never be made to
  // fail, and the test would pass without having covered it.
  for (const char *operation : {"ControlRequest", "USBInterfaceOpen", "USBInterfaceClose", "GetInterfaceNumber",
                                "GetAlternateSetting", "ClearPipeStallBothEnds"}) {
    EXPECT_NE(std::find(operations.begin(), operations.end(), operation), operations.end()) << operation;
  }
  // The baseline is counted with one fresh handle that has made no request, the same state in
  // which each round counts again.
  handle.reset(CreateUsbInterface(kVendor, kProduct, 7));
  const platform::LiveObjects before = platform::liveObjects();
  for (const platform::FaultPoint &point : points) {
    // Calls are numbered from 1. An operation recorded with three calls gets three rounds, which
    // fail its first, second and third call in turn.
    for (unsigned call = 1; call <= point.calls; ++call) {
      SCOPED_TRACE(point.operation + " call " + std::to_string(call));
      platform::injectFault(point.operation, kIOReturnError, platform::FaultSchedule::nth(call));
      const std::vector<bool> outcome = play();
      // Removed before the checks, because interfaceFree and the new handle make platform calls of
      // their own that must not meet the fault.
      platform::clearFaults();
      // A success is never reported for a wrong answer.
      EXPECT_TRUE(!outcome[0] || outcome[1]) << "a device ID reported read is the printer's";
      EXPECT_TRUE(!outcome[2] || outcome[3]) << "a port status reported read is the printer's";
      // A close that fails leaves the interface claimed until the handle goes; every other
      // failure leaves it as the requests found it.
      if (point.operation != "USBInterfaceClose") {
        EXPECT_TRUE(interfaceFree()) << "the interface was left claimed";
      }
      // Each round starts from a handle of its own, as a caller who met a failure would.
      handle.reset(CreateUsbInterface(kVendor, kProduct, 7));
      // Holds for a failed close as well, since the handle that kept the interface claimed is gone
      // by now.
      EXPECT_TRUE(interfaceFree()) << "releasing the handle gave the interface back";
      const platform::LiveObjects after = platform::liveObjects();
      EXPECT_EQ(after.userClients, before.userClients);
      EXPECT_EQ(after.plugIns, before.plugIns);
      EXPECT_EQ(after.ioObjects, before.ioObjects);
    }
  }
}

// Defined in printer_c_use.c. C linkage keeps the name as the C compiler emits it, so the linker
// can match the two.
extern "C" int ostrel_printer_c_use(void);

TEST_F(PrinterRequestsTest, TheFunctionsAreUsableFromC) {
  attach(brotherPrinter());
  // The C code creates and releases a handle of its own, so the fixture's is let go first.
  handle.reset();
  // A failure shows the number of the step that went wrong, from 1 to 7.
  EXPECT_EQ(ostrel_printer_c_use(), 0);
}

}  // namespace
}  // namespace ostrel::test
