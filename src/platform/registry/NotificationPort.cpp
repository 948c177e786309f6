// Notification ports and matching notifications: a port owns a run-loop source; a notification
// registered on it calls back through that source when a matching device arrives (or, for a
// terminated notification, leaves), once the caller has drained the notification's iterator.
#include <algorithm>
#include <unordered_map>

#include "registry/CallTrace.h"
#include "registry/Matching.h"
#include "registry/NotificationQueue.h"
#include "registry/ServiceRegistry.h"

namespace ostrel::platform::registry {

// The queue owns its source and the source owns this lambda, so a shared_ptr captured here would
// be a cycle that keeps all of them alive. The weak one lets the queue go, and a late perform then
// does nothing. The result is null when the run-loop source could not be created.
std::shared_ptr<NotificationQueue> NotificationQueue::create() {
  std::shared_ptr<NotificationQueue> queue(new NotificationQueue);
  std::weak_ptr<NotificationQueue> weak = queue;
  queue->source_ = std::make_unique<SignalledSource>([weak] {
    if (std::shared_ptr<NotificationQueue> alive = weak.lock()) alive->deliverQueued();
  });
  if (queue->source_->get() == nullptr) return nullptr;
  return queue;
}

void NotificationQueue::post(IOServiceMatchingCallback callback, void *refCon, io_iterator_t iterator) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || callback == nullptr) return;
    queue_.push_back(Delivery{callback, refCon, iterator});
  }
  // Signalled with the lock released. If close comes in between, the queue is already empty and
  // deliverQueued returns at its first check.
  source_->signal();
}

void NotificationQueue::close() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock before the source is invalidated, so later posts are dropped and a
    // delivery round already under way stops before its next callback.
    closed_ = true;
    queue_.clear();
  }
  source_->invalidate();
}

void NotificationQueue::deliverQueued() {
  std::deque<Delivery> ready;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // Takes the whole batch at once so that callbacks run without the lock and may post or destroy
    // the port themselves. Whatever they post lands in queue_ and waits for the next perform.
    ready.swap(queue_);
  }
  for (const Delivery &delivery : ready) {
    {
      std::lock_guard lock(mutex_);
      // Checked again for each delivery: with three ready, if the first callback destroys the
      // port, the second and third are not called.
      if (closed_) return;
    }
    // A notification whose iterator was released in the meantime has ended.
    if (!ServiceRegistry::instance().isIterator(delivery.iterator)) continue;
    delivery.callback(delivery.refCon, delivery.iterator);
  }
}

}  // namespace ostrel::platform::registry

using namespace ostrel::platform;
using namespace ostrel::platform::registry;

// The C handle of a port; the table of live ports owns it.
struct IONotificationPort {
  // Shared, so a call that has looked the queue up can finish with it even if the port is
  // destroyed meanwhile.
  std::shared_ptr<NotificationQueue> queue;
};

namespace {

// Handles are looked up here by address and are not dereferenced before they are found, so a null
// or already destroyed one simply counts as unknown.
struct LivePorts {
  std::mutex mutex;
  std::unordered_map<IONotificationPort *, std::unique_ptr<IONotificationPort>> ports;
};

LivePorts &livePorts() {
  static LivePorts *const ports = new LivePorts;  // reachable to the end
  return *ports;
}

std::shared_ptr<NotificationQueue> queueOf(IONotificationPortRef port) {
  std::lock_guard lock(livePorts().mutex);
  auto found = livePorts().ports.find(port);
  // The shared_ptr is copied while the lock is still held; the caller then uses the queue without
  // it.
  return found == livePorts().ports.end() ? nullptr : found->second->queue;
}

}  // namespace

extern "C" IONotificationPortRef IONotificationPortCreate(mach_port_t mainPort) {
  IONotificationPortRef port = nullptr;
  const IOReturn status = diag::fault("IONotificationPortCreate");
  if (status == kIOReturnSuccess) {
    if (std::shared_ptr<NotificationQueue> queue = NotificationQueue::create()) {
      auto owned = std::make_unique<IONotificationPort>(IONotificationPort{std::move(queue)});
      // The handle is read before ownership moves into the table, as owned is empty afterwards.
      port = owned.get();
      std::lock_guard lock(livePorts().mutex);
      livePorts().ports.emplace(port, std::move(owned));
    }
  }
  diag::log("IONotificationPortCreate", {mainPort}, status);
  return port;
}

extern "C" CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify) {
  CFRunLoopSourceRef source = nullptr;
  const IOReturn status = diag::fault("IONotificationPortGetRunLoopSource");
  if (status == kIOReturnSuccess) {
    // The source is handed out without a retain: it belongs to the port, and a caller that needs
    // it longer must retain it.
    if (std::shared_ptr<NotificationQueue> queue = queueOf(notify)) source = queue->runLoopSource();
  }
  diag::log("IONotificationPortGetRunLoopSource", {}, status);
  return source;
}

// Destroying cannot fail and reports nothing, so no fault applies to it: a refused destruction
// could only leak the port.
extern "C" void IONotificationPortDestroy(IONotificationPortRef notify) {
  std::unique_ptr<IONotificationPort> port;
  {
    std::lock_guard lock(livePorts().mutex);
    auto found = livePorts().ports.find(notify);
    if (found != livePorts().ports.end()) {
      // Taken out of the table first, so new lookups fail and close runs without the table's lock.
      // Destroying the same handle again finds nothing.
      port = std::move(found->second);
      livePorts().ports.erase(found);
    }
  }
  // Closed explicitly because the queue may outlive its port through other shared references.
  if (port) port->queue->close();
  diag::log("IONotificationPortDestroy", {});
}

// Uses up the caller's reference to matching on every path, errors included. *notification is
// written only on success.
extern "C" kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort,
                                                          const char *notificationType, CFDictionaryRef matching,
                                                          IOServiceMatchingCallback callback, void *refCon,
                                                          io_iterator_t *notification) {
  std::unique_ptr<const void, void (*)(const void *)> consumed(matching, [](const void *dictionary) {
    if (dictionary != nullptr) CFRelease(dictionary);
  });
  const std::string type = notificationType != nullptr ? notificationType : "";
  IOReturn status = diag::fault("IOServiceAddMatchingNotification");
  if (status == kIOReturnSuccess) {
    std::shared_ptr<NotificationQueue> queue = queueOf(notifyPort);
    // Arguments are checked before the type, so an unknown or destroyed port gives
    // kIOReturnBadArgument even when the type is unsupported too.
    if (!queue || matching == nullptr || notification == nullptr) {
      status = kIOReturnBadArgument;
    } else if (type != kIOFirstMatchNotification && type != kIOTerminatedNotification) {
      status = kIOReturnUnsupported;
    } else {
      // The record is filled in completely before the registry gets it. A null callback is not
      // refused: the iterator is still handed out, and post drops a delivery that has nothing to
      // call.
      auto record = std::make_shared<Notification>();
      record->kind = type == kIOTerminatedNotification ? NotificationKind::terminated : NotificationKind::firstMatch;
      record->criteria = MatchCriteria::fromDictionary(matching);
      record->port = queue;
      record->callback = callback;
      record->refCon = refCon;
      *notification = ServiceRegistry::instance().addNotification(std::move(record));
    }
  }
  diag::log("IOServiceAddMatchingNotification", {}, status, type);
  return status;
}
