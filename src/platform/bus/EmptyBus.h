// A bus with no devices: what the registry sees when the bus of real devices cannot start (or the
// build has none), so that every search simply finds nothing. Every operation answers
// kIOReturnNoDevice, as for a device that has left.
#ifndef OSTREL_PLATFORM_BUS_EMPTYBUS_H
#define OSTREL_PLATFORM_BUS_EMPTYBUS_H

#include "bus/Bus.h"

namespace ostrel::platform {

class EmptyBus final : public Bus {
 public:
  std::vector<DeviceId> devices() override { return {}; }
  std::optional<DeviceInfo> describe(DeviceId) override { return std::nullopt; }
  IOReturn openDevice(DeviceId) override { return kIOReturnNoDevice; }
  IOReturn closeDevice(DeviceId) override { return kIOReturnNoDevice; }
  IOReturn claimInterface(DeviceId, std::uint8_t) override { return kIOReturnNoDevice; }
  IOReturn releaseInterface(DeviceId, std::uint8_t) override { return kIOReturnNoDevice; }
  IOReturn controlRequest(DeviceId, const ControlSetup &, void *, std::uint32_t, std::uint32_t *done) override;
  IOReturn transfer(DeviceId, std::uint8_t, void *, std::uint32_t *, std::uint32_t, std::uint32_t) override {
    return kIOReturnNoDevice;
  }
  IOReturn submit(DeviceId, std::uint8_t, void *, std::uint32_t, Completion) override { return kIOReturnNoDevice; }
  IOReturn abort(DeviceId, std::uint8_t) override { return kIOReturnNoDevice; }
  IOReturn clearHalt(DeviceId, std::uint8_t) override { return kIOReturnNoDevice; }
  void setListener(BusListener *) override {}
};

}  // namespace ostrel::platform

#endif
