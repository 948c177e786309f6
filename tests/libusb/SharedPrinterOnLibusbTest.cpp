// One printer on the libusb bus asked by several threads at once, each through handles of its own:
// a driver's status thread beside its print thread. Every request is answered, and the printer
// stays there for whoever opens it next.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "EmulatedLibraryFixture.h"
#include "OstrelUsbXface/OstrelUsbPrinterClass.h"

namespace ostrel::test {
namespace {

constexpr int kThreads = 4;
constexpr int kRoundsPerThread = 250;
const std::string kDeviceId = "MFG:Ostrel;MDL:Desk Printer;CMD:PCL;";

using SharedPrinterOnLibusbTest = EmulatedLibraryTest;

// Half of the threads ask the device ID through an interface handle, the other half the serial
// number through a device handle; none of them opens anything, so each request opens the device
// for itself while the others' are under way.
TEST_F(SharedPrinterOnLibusbTest, ThreadsAskingAtOnceAreAllAnsweredAndThePrinterStays) {
  sim::Device description = testPrinterWithStatusEndpoint();
  description.interfaces[0].deviceIdAnswer = sim::deviceIdAnswer(kDeviceId);
  EmulatedPrinter &emulated = addPrinter(description);
  useLibusb();
  std::vector<Owned<UsbInterfaceHandle>> interfaces;
  std::vector<Owned<UsbConfigurationHandle>> configurations;
  for (int t = 0; t < kThreads / 2; ++t) {
    interfaces.push_back(findPrinter());
    configurations.emplace_back(CreateUsbConfiguration(kVendor, kProduct));
    ASSERT_NE(interfaces.back().get(), nullptr);
    ASSERT_NE(configurations.back().get(), nullptr);
  }

  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads / 2; ++t) {
    threads.emplace_back([&, printer = interfaces[t].get()] {
      for (int round = 0; round < kRoundsPerThread; ++round) {
        UsbPrinterDeviceIdHandle deviceId = nullptr;
        if (UsbPrinterGetDeviceId(printer, &deviceId) == kIOReturnSuccess &&
            UsbPrinterDeviceIdGetString(deviceId) == kDeviceId)
          ++answered;
        ReleaseUsbPrinterDeviceId(deviceId);
      }
    });
    threads.emplace_back([&, device = configurations[t].get()] {
      for (int round = 0; round < kRoundsPerThread; ++round) {
        const Owned<CFMutableStringRef> serial = mutableString();
        UsbConfigurationGetSerialNumber(device, serial);
        if (textOf(serial) == "OST0001") ++answered;
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(answered.load(), kThreads * kRoundsPerThread);

  const Owned<UsbInterfaceHandle> next = findPrinter();
  ASSERT_NE(next.get(), nullptr);
  EXPECT_EQ(UsbInterfaceOpen(next), kIOReturnSuccess);
  EXPECT_EQ(emulated.claimedInterfaces(), std::set<unsigned>{0});
  EXPECT_EQ(UsbInterfaceClose(next), kIOReturnSuccess);
}

}  // namespace
}  // namespace ostrel::test
