// A simulated bus per test (from SimulatorTest) plus the few steps every registry test takes:
// a user client of a service, releasing a set of services, and a check that the test gave back
// every io object, plug-in and user client it made.
#ifndef OSTREL_TEST_REGISTRY_REGISTRYFIXTURE_H
#define OSTREL_TEST_REGISTRY_REGISTRYFIXTURE_H

#include <string>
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

}  // namespace ostrel::test

#endif
