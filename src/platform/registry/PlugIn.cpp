// IOCreatePlugInInterfaceForService and the plug-in it makes: an IOCFPlugInInterface whose only
// work is to make the user client of its service when queried for the client's interface ID.
#include <memory>
#include <sstream>

#include "diagnostics/Diagnostics.h"
#include "registry/CallTrace.h"
#include "registry/ComObject.h"
#include "registry/ServiceRegistry.h"
#include "registry/UserClients.h"

namespace ostrel::platform::registry {

namespace {

class PlugIn final : public ComObject {
 public:
  explicit PlugIn(std::shared_ptr<Service> service) : ComObject(&table), service_(std::move(service)) {
    ++diag::livePlugIns;
  }
  ~PlugIn() override { --diag::livePlugIns; }

  std::string describe() const override {
    std::ostringstream text;
    text << "IOCFPlugInInterface " << static_cast<const void *>(this) << " for " << service_->className();
    return text.str();
  }

 private:
  // Any ID but the plug-in's own and IUnknown: the user client of the service, for the ID its
  // kind of service has.
  HRESULT makeUserClient(REFIID iid, LPVOID *ppv) {
    const bool isDevice = service_->kind == ServiceKind::device;
    if (isDevice && sameInterfaceId(iid, kIOUSBDeviceInterfaceID)) {
      *ppv = makeDeviceUserClient(service_);
      return S_OK;
    }
    if (!isDevice && sameInterfaceId(iid, kIOUSBInterfaceInterfaceID190)) {
      *ppv = makeInterfaceUserClient(service_);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

  static HRESULT queryInterface(void *self, REFIID iid, LPVOID *ppv) {
    return tracedQueryInterface(self, iid, ppv, kIOCFPlugInInterfaceID, [](void *plugIn, REFIID other, LPVOID *out) {
      return from<PlugIn>(plugIn).makeUserClient(other, out);
    });
  }

  static IOCFPlugInInterface table;
  std::shared_ptr<Service> service_;
};

IOCFPlugInInterface PlugIn::table = {
    nullptr, &PlugIn::queryInterface, &PlugIn::tracedAddRef, &PlugIn::tracedRelease, /*version*/ 1, /*revision*/ 0,
};

bool sameId(CFUUIDRef a, CFUUIDRef b) { return a != nullptr && b != nullptr && CFEqual(a, b); }

}  // namespace

}  // namespace ostrel::platform::registry

using namespace ostrel::platform;
using namespace ostrel::platform::registry;

extern "C" kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType,
                                                           CFUUIDRef interfaceType,
                                                           IOCFPlugInInterface ***theInterface, SInt32 *theScore) {
  return traced("IOCreatePlugInInterfaceForService", {service}, [&]() -> IOReturn {
    std::shared_ptr<Service> entry = ServiceRegistry::instance().service(service);
    if (!entry || theInterface == nullptr) return kIOReturnBadArgument;
    if (!sameId(interfaceType, kIOCFPlugInInterfaceID)) return kIOReturnUnsupported;
    const CFUUIDRef fitting =
        entry->kind == ServiceKind::device ? kIOUSBDeviceUserClientTypeID : kIOUSBInterfaceUserClientTypeID;
    if (!sameId(pluginType, fitting)) return kIOReturnUnsupported;
    if (entry->stale()) return kIOReturnNoDevice;
    *theInterface = static_cast<IOCFPlugInInterface **>(ComObject::adopt(std::make_unique<PlugIn>(std::move(entry))));
    if (theScore != nullptr) *theScore = 0;
    return kIOReturnSuccess;
  });
}
