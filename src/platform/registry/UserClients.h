// The user clients a plug-in makes for its service. Each starts with one reference; the face
// returned is what the caller holds.
#ifndef OSTREL_PLATFORM_REGISTRY_USERCLIENTS_H
#define OSTREL_PLATFORM_REGISTRY_USERCLIENTS_H

#include <memory>

#include "registry/ServiceRegistry.h"

namespace ostrel::platform::registry {

// An IOUSBDeviceInterface user client of a device service; returns IOUSBDeviceInterface**.
void *makeDeviceUserClient(std::shared_ptr<Service> service);

// An IOUSBInterfaceInterface190 user client of an interface service; returns
// IOUSBInterfaceInterface190**.
void *makeInterfaceUserClient(std::shared_ptr<Service> service);

}  // namespace ostrel::platform::registry

#endif
