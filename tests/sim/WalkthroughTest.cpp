// The walkthrough of docs/simulator.md ("Writing a test"), kept here as it is written there, so
// that the documented example is known to build and pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OstrelUsbXface/OstrelUsbXface.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"

using namespace ostrel;

TEST(PrinterStatus, AnswerComesBackThroughTheLibrary) {
  auto bus = std::make_shared<sim::SimulatedBus>();
  sim::useSimulatedBus(bus);  // the registry now sees only this bus

  sim::Device printer;
  printer.vendorId = 0x3A5C;
  printer.productId = 0x0101;
  printer.serialNumber = "OST0001";
  sim::Interface printing;  // number 0, class 7 by default
  printing.endpoints = {{0x01, kUSBBulk, 64, 0}, {0x82, kUSBBulk, 64, 0}};
  printer.interfaces = {printing};
  sim::DeviceId id = bus->attach(printer);

  // Every write to 0x01 is answered on 0x82.
  bus->setResponder(id, 0x01, 0x82, [](const std::vector<std::uint8_t> &received) {
    std::string text(received.begin(), received.end());
    std::string reply = text == "STATUS?" ? "READY" : "?";
    return std::vector<sim::Packet>{sim::Packet(reply.begin(), reply.end())};
  });

  UsbInterfaceHandle handle = CreateUsbInterface(0x3A5C, 0x0101, 7);
  ASSERT_NE(handle, nullptr);
  CFDataRef request = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8 *>("STATUS?"), 7);
  CFMutableDataRef response = CFDataCreateMutable(kCFAllocatorDefault, 0);
  EXPECT_EQ(UsbInterfaceSendDataAndReturnResponse(handle, request, response, 0, 2000), kIOReturnSuccess);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(response)), CFDataGetLength(response)),
            "READY");
  CFRelease(response);
  CFRelease(request);
  ReleaseUsbInterface(handle);

  EXPECT_EQ(bus->writes(id, 0x01).size(), 1u);  // what the device received, one entry per transfer
  EXPECT_EQ(bus->virtualTimeMs(), 0u);          // "READY" is a short packet: the read ends without waiting
}
