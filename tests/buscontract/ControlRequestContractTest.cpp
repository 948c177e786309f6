// Control requests on the default pipe: answered as the device answers them, with the bytes of
// the data stage counted (none on failure), without a claim or an open.
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "BusContractTest.h"
#include "OstrelUsbXface/OstrelUsbPrinterClass.h"

namespace ostrel::test {
namespace {

// Sends standard, vendor and class requests to the default pipe and compares each Answer, its
// status, byte count and bytes, with what the device was described to say. The simple tests send
// one request at a time through request or getDescriptor. The last two add threads: one mixes
// requests with opens and closes, the other leaves a request waiting while the rest of the bus is
// used. Where a test claims the interface, it does so after its requests, to show that the device
// is still usable.
constexpr std::uint8_t kVendorIn = USBmakebmRequestType(kUSBIn, kUSBVendor, kUSBDevice);
constexpr std::uint8_t kVendorOut = USBmakebmRequestType(kUSBOut, kUSBVendor, kUSBDevice);
// The direction is bit 7, the type bits 5 and 6, the recipient the low five bits: 0x80 | 0x20 |
// 0x01 = 0xA1. The vendor values above come to 0xC0 and 0x40 in the same way.
constexpr std::uint8_t kClassIn = USBmakebmRequestType(kUSBIn, kUSBClass, kUSBInterface);
constexpr std::uint8_t kControllerWrite = 0xA0;
constexpr std::uint16_t kControllerReset = 0x7F92;

TEST_P(BusContractTest, TheDeviceDescriptorIsTheOneDescribedWithoutAClaimOrAnOpen) {
  ASSERT_NO_FATAL_FAILURE(start());
  const Answer answer = getDescriptor(kUSBDeviceDesc, 0, 0, kUSBDeviceDescLength);
  ASSERT_EQ(answer.status, kIOReturnSuccess);
  EXPECT_EQ(answer.done, kUSBDeviceDescLength);
  const auto info = bus().describe(device);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(answer.bytes, Bytes(info->deviceDescriptor.begin(), info->deviceDescriptor.end()));
  // Descriptor fields of two bytes are little-endian, so the low byte of the vendor id is at
  // offset 8 and the high byte at 9.
  EXPECT_EQ(answer.bytes[8] | (answer.bytes[9] << 8), kVendor);
}

TEST_P(BusContractTest, TheStringDescriptorsCarryTheDevicesStrings) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::pair<std::uint8_t, std::string> strings[] = {{1, "Ostrel"}, {2, "Ostrel Desk Printer"}, {3, "OST0001"}};
  for (const auto &[index, text] : strings) {
    SCOPED_TRACE(text);
    // 0x0409 is the language id of US English, and 255 is the most a string descriptor's one-byte
    // length can state, so the whole string fits in one request.
    const Answer answer = getDescriptor(kUSBStringDesc, index, 0x0409, 255);
    ASSERT_EQ(answer.status, kIOReturnSuccess);
    // Two header bytes, then two bytes of UTF-16 for each character: "Ostrel" takes 2 + 2 * 6 =
    // 14. Fatal because the bytes are indexed below.
    ASSERT_EQ(answer.done, 2 + 2 * text.size());
    EXPECT_EQ(answer.bytes[0], answer.done);
    EXPECT_EQ(answer.bytes[1], kUSBStringDesc);
    std::string decoded;
    // Starts after the header and takes pairs, low byte first; for 14 bytes i runs from 2 to 12.
    // Narrowing to char is enough because the expected strings are ASCII.
    for (std::size_t i = 2; i + 1 < answer.done; i += 2)
      decoded += static_cast<char>(answer.bytes[i] | (answer.bytes[i + 1] << 8));
    EXPECT_EQ(decoded, text);
  }
}

TEST_P(BusContractTest, ARequestTheDeviceRefusesIsAStallWithNothingDoneAndOnlyThatOne) {
  ASSERT_NO_FATAL_FAILURE(start());
  const platform::ControlSetup refused[] = {{kVendorIn, 0x55, 0, 0, 4}, {kStandardIn, kUSBRqGetStatus, 0, 0, 2}};
  for (const platform::ControlSetup &setup : refused) {
    SCOPED_TRACE(static_cast<int>(setup.bRequest));
    const Answer answer = request(setup);
    EXPECT_EQ(answer.status, kIOUSBPipeStalled);
    EXPECT_EQ(answer.done, 0u);
  }
  // No clearHalt comes first: a stall on the default pipe lasts only until the next setup packet,
  // so the next request must simply work.
  EXPECT_EQ(getDescriptor(kUSBDeviceDesc, 0, 0, kUSBDeviceDescLength).status, kIOReturnSuccess);
}

TEST_P(BusContractTest, AVendorRequestReachesTheDeviceWithItsData) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Two writes that differ only in their data byte, so the check below sees a lost, repeated or
  // reordered write as well as wrong data.
  for (std::uint8_t byte : {std::uint8_t{1}, std::uint8_t{0}}) {
    const Answer answer = request({kVendorOut, kControllerWrite, kControllerReset, 0, 1}, {byte});
    ASSERT_EQ(answer.status, kIOReturnSuccess);
    EXPECT_EQ(answer.done, 1u);
  }
  using Write = std::pair<std::uint16_t, Bytes>;
  EXPECT_EQ(printer->controllerWrites(), (std::vector<Write>{{kControllerReset, {1}}, {kControllerReset, {0}}}));
}

TEST_P(BusContractTest, APrinterClassRequestIsAnsweredAsTheDescriptionSays) {
  sim::Device described = contractPrinter();
  described.interfaces[0].deviceIdAnswer = sim::deviceIdAnswer("MFG:Ostrel;MDL:Desk Printer;CMD:PCL;");
  described.interfaces[0].portStatus = kUsbPrinterSelected | kUsbPrinterNoError;
  ASSERT_NO_FATAL_FAILURE(start({described}));
  // More bytes are asked for than the answer has. The short answer is still a success, and the
  // bytes returned must be the device's answer with no padding.
  const Answer deviceId = request({kClassIn, kUsbPrinterGetDeviceId, 0, 0x0000, 1024});
  ASSERT_EQ(deviceId.status, kIOReturnSuccess);
  EXPECT_EQ(deviceId.bytes, described.interfaces[0].deviceIdAnswer);
  // Fewer bytes asked for: the first of them, as from any device.
  const Answer head = request({kClassIn, kUsbPrinterGetDeviceId, 0, 0x0000, 2});
  // The first two bytes of a device ID answer hold its length, which a host can fetch first to
  // learn how much to ask for.
  EXPECT_EQ(head.bytes,
            Bytes(described.interfaces[0].deviceIdAnswer.begin(), described.interfaces[0].deviceIdAnswer.begin() + 2));
  const Answer status = request({kClassIn, kUsbPrinterGetPortStatus, 0, 0, 1});
  ASSERT_EQ(status.status, kIOReturnSuccess);
  EXPECT_EQ(status.bytes, Bytes{kUsbPrinterSelected | kUsbPrinterNoError});
  // A request without a data stage: wLength is 0 and only the status comes back.
  EXPECT_EQ(request({kUsbPrinterSoftResetToInterface, kUsbPrinterSoftResetRequest, 0, 0, 0}).status, kIOReturnSuccess);
}

// Two programs' threads (or two user clients of one program) ask at once while one of them opens
// and closes the device between its requests: a close never ends the others' requests, and the
// device is still there afterwards.
TEST_P(BusContractTest, RequestsFromSeveralThreadsAtOnceAreAllAnsweredWhileOneOpensAndCloses) {
  constexpr int kAskers = 3;
  constexpr int kRounds = 100;
  ASSERT_NO_FATAL_FAILURE(start());
  std::atomic<int> answered{0};
  const auto ask = [&] {
    const Answer answer = getDescriptor(kUSBDeviceDesc, 0, 0, kUSBDeviceDescLength);
    // The threads only count good answers; the count is judged on the test's own thread after the
    // joins. It is atomic because four threads add to it.
    if (answer.status == kIOReturnSuccess && answer.done == kUSBDeviceDescLength) ++answered;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kAskers; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) ask();
    });
  threads.emplace_back([&] {
    for (int round = 0; round < kRounds; ++round) {
      // A failed open skips that round's request, so the total falls short and the final check
      // reports it.
      if (bus().openDevice(device) != kIOReturnSuccess) continue;
      ask();
      bus().closeDevice(device);
    }
  });
  for (std::thread &thread : threads) thread.join();
  // Three askers and the opening thread, 100 rounds each: 400 answers, with none lost to another
  // thread's close.
  EXPECT_EQ(answered.load(), (kAskers + 1) * kRounds);
  EXPECT_TRUE(bus().describe(device).has_value());
  EXPECT_EQ(bus().claimInterface(device, 0), kIOReturnSuccess);
  EXPECT_EQ(bus().releaseInterface(device, 0), kIOReturnSuccess);
}

// A request the device never answers (a wedged printer) holds up nothing else of the bus: the
// listing, the device's description and another device's requests go on while it waits, and the
// device's departure ends it.
TEST_P(BusContractTest, ARequestTheDeviceNeverAnswersHoldsUpNothingElseAndEndsWithTheDeparture) {
  if (!under->readsWait()) GTEST_SKIP() << kReadsNeverWait;
  ASSERT_NO_FATAL_FAILURE(start({contractPrinter(), contractPrinter(0x14200000)}));
  // Silences the first printer only; devices[1] goes on answering and serves as the comparison
  // below.
  printer->answerNoControlRequests();
  std::future<IOReturn> asked = std::async(std::launch::async, [&] {
    Bytes descriptor(kUSBDeviceDescLength);
    std::uint32_t done = 0;
    const platform::ControlSetup setup{kStandardIn, kUSBRqGetDescriptor, kUSBDeviceDesc << 8, 0, kUSBDeviceDescLength};
    return bus().controlRequest(device, setup, descriptor.data(), 600000, &done);  // far longer than any test runs
  });
  // The checks that follow mean something only while the request is really waiting in the device,
  // so they hold off until it is seen there.
  ASSERT_TRUE(eventually([&] { return printer->transfersUnderWay() > 0; }));
  EXPECT_EQ(bus().devices().size(), 2u);
  EXPECT_TRUE(bus().describe(device).has_value());
  Bytes other(kUSBDeviceDescLength);
  std::uint32_t done = 0;
  // The timeout is 5 seconds against the waiting request's 600: a bus that handled requests one
  // after another would fail here instead of finishing late.
  EXPECT_EQ(bus().controlRequest(devices[1]->id(),
                                 {kStandardIn, kUSBRqGetDescriptor, kUSBDeviceDesc << 8, 0, kUSBDeviceDescLength},
                                 other.data(), 5000, &done),
            kIOReturnSuccess);
  EXPECT_EQ(done, kUSBDeviceDescLength);
  // Has to come before get, which blocks until the waiting request ends.
  printer->unplug();
  EXPECT_EQ(asked.get(), kIOReturnNoDevice);
}

}  // namespace
}  // namespace ostrel::test
