#include "registry/AsyncEventSource.h"

namespace ostrel::platform::registry {

std::shared_ptr<AsyncEventSource> AsyncEventSource::create() {
  std::shared_ptr<AsyncEventSource> events(new AsyncEventSource);
  std::weak_ptr<AsyncEventSource> weak = events;
  events->source_ = std::make_unique<SignalledSource>([weak] {
    if (std::shared_ptr<AsyncEventSource> alive = weak.lock()) alive->deliverQueued();
  });
  if (events->source_->get() == nullptr) return nullptr;
  return events;
}

AsyncEventSource::~AsyncEventSource() = default;

// An endpoint's count stays in the map at zero, so that the next transfer on it allocates nothing.
void AsyncEventSource::transferSubmitted(std::uint8_t endpointAddress) {
  std::lock_guard lock(mutex_);
  ++pending_[endpointAddress];
}

void AsyncEventSource::transferRefused(std::uint8_t endpointAddress) {
  std::lock_guard lock(mutex_);
  if (auto found = pending_.find(endpointAddress); found != pending_.end() && found->second > 0) --found->second;
}

void AsyncEventSource::transferCompleted(std::uint8_t endpointAddress, IOAsyncCallback1 callback, void *refCon,
                                         IOReturn status, std::uint32_t bytes) {
  {
    std::lock_guard lock(mutex_);
    if (auto found = pending_.find(endpointAddress); found != pending_.end() && found->second > 0) --found->second;
    // A client that let go hears nothing more.
    if (closed_ || callback == nullptr) return;
    queue_.push_back(Finished{callback, refCon, status, bytes});
  }
  source_->signal();
}

std::vector<std::uint8_t> AsyncEventSource::endpointsWithPendingTransfers() {
  std::lock_guard lock(mutex_);
  std::vector<std::uint8_t> endpoints;
  for (const auto &[endpoint, count] : pending_) {
    if (count > 0) endpoints.push_back(endpoint);
  }
  return endpoints;
}

void AsyncEventSource::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }
  source_->invalidate();
}

void AsyncEventSource::deliverQueued() {
  // Only what was queued when the perform began: a callback that submits again and completes at
  // once is served by the next perform, so a busy pipe cannot hold the run loop here for ever.
  // The queue's storage goes round between the queue, this delivery and the spare, so that a
  // steady flow of completions allocates nothing here. A perform nested in a callback finds no
  // spare and makes do with fresh storage.
  std::vector<Finished> ready;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    ready.swap(queue_);
    queue_.swap(spare_);
  }
  for (std::size_t index = 0; index < ready.size(); ++index) {
    const Finished &finished = ready[index];
    if (index > 0) {
      // The client may let go from inside an earlier callback.
      std::lock_guard lock(mutex_);
      if (closed_) return;
    }
    finished.callback(finished.refCon, finished.status,
                      reinterpret_cast<void *>(static_cast<std::uintptr_t>(finished.bytes)));
  }
  ready.clear();
  std::lock_guard lock(mutex_);
  if (spare_.capacity() == 0) spare_.swap(ready);
}

}  // namespace ostrel::platform::registry
