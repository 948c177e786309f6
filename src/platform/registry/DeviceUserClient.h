#ifndef OSTREL_PLATFORM_REGISTRY_DEVICEUSERCLIENT_H
#define OSTREL_PLATFORM_REGISTRY_DEVICEUSERCLIENT_H

#include <memory>

#include "registry/ServiceRegistry.h"

namespace ostrel::platform::registry {

// A new IOUSBDeviceInterface user client of a device service, with one reference; returns its
// face (IOUSBDeviceInterface**).
void *makeDeviceUserClient(std::shared_ptr<Service> service);

}  // namespace ostrel::platform::registry

#endif
