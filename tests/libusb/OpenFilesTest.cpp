// The emulated printer keeps what the kernel keeps for each open file of a usbfs node: its URBs
// and its claims, apart from every other file's, dropped when the file closes. Bare libusb and
// bare ioctls, without the bus, so that what they see is the emulation's alone.
#include <fcntl.h>
#include <libusb.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "EmulatedTestbed.h"
#include "Eventually.h"

namespace ostrel::test {
namespace {

// Each test adds one emulated printer, opens its node through libusb or directly, and compares
// what the calls return with the printer's own view of open files, claims and URBs in flight.
// Handles opened through the fixture are kept in order of opening, so a test names a file by its
// index. After a file closes, a test polls openFiles() before it looks at the claims and URBs that
// should have gone with it.
constexpr int kThreads = 4;
constexpr int kRequestsPerThread = 150;

class OpenFilesTest : public EmulatedTestbedTest {
 protected:
  // The order matters: libusb wants every handle closed before its context ends, and the base
  // fixture is torn down last. Null entries are failed opens or handles a test has closed already.
  void TearDown() override {
    for (libusb_device_handle *handle : handles)
      if (handle) libusb_close(handle);
    if (context) libusb_exit(context);
    EmulatedTestbedTest::TearDown();
  }

  // Starts libusb and opens the only printer `count` times, each open a file of its own.
  void openPrinter(int count) {
    ASSERT_EQ(libusb_init(&context), LIBUSB_SUCCESS);
    libusb_device **list = nullptr;
    const ssize_t listed = libusb_get_device_list(context, &list);
    ASSERT_EQ(listed, 1);
    for (int i = 0; i < count; ++i) {
      libusb_device_handle *handle = nullptr;
      // A failed open doesn't return here, so the list is still freed; its null entry keeps the
      // later indexes right.
      EXPECT_EQ(libusb_open(list[0], &handle), LIBUSB_SUCCESS);
      handles.push_back(handle);
    }
    // The 1 drops the list's references to the devices; an open handle holds one of its own.
    libusb_free_device_list(list, 1);
    ASSERT_TRUE(eventually([&] { return printers.front()->openFiles() == static_cast<std::size_t>(count); }));
  }

  void closeHandle(std::size_t which) {
    libusb_close(handles[which]);
    // Keeps TearDown from closing the handle a second time, without moving the other indexes.
    handles[which] = nullptr;
  }

  libusb_context *context = nullptr;
  std::vector<libusb_device_handle *> handles;
};

TEST_F(OpenFilesTest, RequestsOnTwoFilesAtOnceEachEndWithTheirOwnAnswer) {
  addPrinter();
  ASSERT_NO_FATAL_FAILURE(openPrinter(2));
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Threads 0 and 2 share the first file, 1 and 3 the second, so requests overlap both within
      // a file and between files.
      libusb_device_handle *handle = handles[static_cast<std::size_t>(t % 2)];
      for (int i = 0; i < kRequestsPerThread; ++i) {
        std::array<unsigned char, kUSBDeviceDescLength> descriptor{};
        const int got = libusb_control_transfer(handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                                LIBUSB_DT_DEVICE << 8, 0, descriptor.data(), descriptor.size(), 5000);
        // Only a full-length answer of the right type counts, so the total reaches 4 * 150 = 600
        // only if no request failed or came back short.
        if (got == kUSBDeviceDescLength && descriptor[1] == LIBUSB_DT_DEVICE) ++answered;
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(answered.load(), kThreads * kRequestsPerThread);
  EXPECT_EQ(printers.front()->urbsInFlight(), 0u);
}

TEST_F(OpenFilesTest, AClaimIsTheFilesThatMadeItAndGoesWhenItCloses) {
  addPrinter();
  ASSERT_NO_FATAL_FAILURE(openPrinter(2));
  ASSERT_EQ(libusb_claim_interface(handles[0], 0), LIBUSB_SUCCESS);
  EXPECT_EQ(libusb_claim_interface(handles[0], 0), LIBUSB_SUCCESS);  // its own claim again
  EXPECT_EQ(libusb_claim_interface(handles[1], 0), LIBUSB_ERROR_BUSY);
  closeHandle(0);
  ASSERT_TRUE(eventually([&] { return printers.front()->openFiles() == 1; }));
  EXPECT_TRUE(printers.front()->claimedInterfaces().empty());
  EXPECT_EQ(libusb_claim_interface(handles[1], 0), LIBUSB_SUCCESS);
  EXPECT_EQ(printers.front()->claimedInterfaces(), std::set<unsigned>{0});
}

TEST_F(OpenFilesTest, AReadStillInFlightWhenItsFileClosesIsDroppedAndTakesNoPacket) {
  EmulatedPrinter &printer = addPrinter();
  const std::string node = printer.devnode();
  const int file = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(file, 0);
  unsigned interface = 0;
  ASSERT_EQ(ioctl(file, USBDEVFS_CLAIMINTERFACE, &interface), 0);
  std::array<unsigned char, kBulkPacketSize> buffer{};
  usbdevfs_urb urb{};
  urb.type = USBDEVFS_URB_TYPE_BULK;
  urb.endpoint = kBulkIn;
  urb.buffer = buffer.data();
  urb.buffer_length = static_cast<int>(buffer.size());
  // Submitting returns at once, and with no packet queued the read stays pending. It is neither
  // reaped nor discarded, which leaves the close alone to end it.
  ASSERT_EQ(ioctl(file, USBDEVFS_SUBMITURB, &urb), 0);
  EXPECT_EQ(printer.urbsInFlight(), 1u);
  ::close(file);
  ASSERT_TRUE(eventually([&] { return printer.openFiles() == 0; }));
  EXPECT_EQ(printer.urbsInFlight(), 0u);
  EXPECT_TRUE(printer.claimedInterfaces().empty());

  // The packet that comes afterwards waits for a reader that is still there.
  printer.queueIn(kBulkIn, Bytes{'o', 'k'});
  ASSERT_NO_FATAL_FAILURE(openPrinter(1));
  ASSERT_EQ(libusb_claim_interface(handles[0], 0), LIBUSB_SUCCESS);
  std::array<unsigned char, kBulkPacketSize> read{};
  int got = 0;
  ASSERT_EQ(libusb_bulk_transfer(handles[0], kBulkIn, read.data(), static_cast<int>(read.size()), &got, 5000),
            LIBUSB_SUCCESS);
  // Had the dropped read taken the packet, the transfer above would have timed out instead of
  // giving these two bytes.
  EXPECT_EQ(Bytes(read.begin(), read.begin() + got), (Bytes{'o', 'k'}));
}

}  // namespace
}  // namespace ostrel::test
