// IOCreatePlugInInterfaceForService and the plug-in it makes: an IOCFPlugInInterface whose only
// work is to make the user client of its service when queried for the client's interface ID.
#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <sstream>

#include "diagnostics/Diagnostics.h"
#include "registry/CallTrace.h"
#include "registry/ComObject.h"
#include "registry/ServiceRegistry.h"
#include "registry/UserClients.h"

namespace ostrel::platform::registry {

namespace {

// A plug-in lives from IOCreatePlugInInterfaceForService to the Release right after the query,
// once for every service a caller steps over: its block is kept for the next one (a few per
// thread) instead of going back to the heap each time.
class RecycledBlocks {
 public:
  RecycledBlocks() = default;
  RecycledBlocks(const RecycledBlocks &) = delete;
  RecycledBlocks &operator=(const RecycledBlocks &) = delete;
  ~RecycledBlocks() {
    gone = true;
    for (std::size_t i = 0; i < count_; ++i) ::operator delete(blocks_[i]);
    count_ = 0;
  }
  void *take(std::size_t size) { return count_ > 0 ? blocks_[--count_] : ::operator new(size); }
  void give(void *block) {
    if (count_ < blocks_.size()) {
      blocks_[count_++] = block;
    } else {
      ::operator delete(block);
    }
  }

  // Set once the thread's blocks are given back at its exit: a plug-in released after that (by
  // a destructor that runs later) goes straight to the heap.
  static thread_local bool gone;

 private:
  std::array<void *, 4> blocks_{};
  std::size_t count_ = 0;
};

thread_local bool RecycledBlocks::gone = false;
thread_local RecycledBlocks plugInBlocks;

void *plugInBlock(std::size_t size) { return RecycledBlocks::gone ? ::operator new(size) : plugInBlocks.take(size); }

void freePlugInBlock(void *block) {
  if (RecycledBlocks::gone) {
    ::operator delete(block);
  } else {
    plugInBlocks.give(block);
  }
}

class PlugIn final : public ComObject {
 public:
  explicit PlugIn(std::shared_ptr<Service> service) : ComObject(&table), service_(std::move(service)) {
    ++diag::livePlugIns;
  }
  ~PlugIn() override { --diag::livePlugIns; }

  static void *operator new(std::size_t size) { return plugInBlock(size); }
  static void operator delete(void *block) { freePlugInBlock(block); }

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
                                                           CFUUIDRef interfaceType, IOCFPlugInInterface ***theInterface,
                                                           SInt32 *theScore) {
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
