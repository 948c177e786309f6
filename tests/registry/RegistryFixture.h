// A simulated bus per test (from SimulatorTest) plus the few steps every registry test takes:
// a user client of a service, releasing a set of services, and a check that the test gave back
// every io object, plug-in and user client it made; and the notification port of the
// notification tests.
#ifndef OSTREL_TEST_REGISTRY_REGISTRYFIXTURE_H
#define OSTREL_TEST_REGISTRY_REGISTRYFIXTURE_H

#include <string>
#include <thread>
#include <vector>

#include "SimulatorFixture.h"

namespace ostrel::test {

class RegistryTest : public SimulatorTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  static void releaseAll(const std::vector<io_service_t> &objects);

  // A user client made through the plug-in of the service; NULL (with a failed expectation)
  // when one of the steps fails.
  static IOUSBInterfaceInterface190 **interfaceClient(io_service_t service);
  static IOUSBDeviceInterface **deviceClient(io_service_t service);
  // The user client of the first interface service (the printer's interface 0).
  IOUSBInterfaceInterface190 **firstInterfaceClient();
  IOUSBDeviceInterface **firstDeviceClient();

  // A number property of a service, or -1 when it has none.
  static long numberProperty(io_service_t service, const char *key);

  platform::LiveObjects atStart;
};

// A registry test with the standard printer attached and the user client of its interface,
// released when the test ends.
class PrinterInterfaceTest : public RegistryTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  sim::DeviceId device = 0;
  IOUSBInterfaceInterface190 **client = nullptr;
};

// What a notification's callback was given, and the thread it ran on.
struct Notice {
  void *refCon;
  io_iterator_t iterator;
  std::thread::id thread;
};

// A registry test with a notification port whose run-loop source is on this thread's run loop in
// the default mode. The notification's iterator and the port go when the test ends.
class NotificationPortTest : public RegistryTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The callback to give a notification: it records what it is given in `notices`.
  static void notified(void *refCon, io_iterator_t iterator);
  // A matching dictionary of a class and identity (the notification consumes it).
  static CFMutableDictionaryRef matching(const char *className, SInt32 vendor, SInt32 product);
  // One pass of the run loop, without waiting.
  static CFRunLoopRunResult runOnce();

  static std::vector<Notice> notices;
  IONotificationPortRef port = nullptr;
  CFRunLoopSourceRef source = nullptr;
  io_iterator_t iterator = 0;
  int refCon = 0;
};

}  // namespace ostrel::test

#endif
