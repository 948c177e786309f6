#include "registry/AsyncEventSource.h"

#include <algorithm>
#include <new>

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

// An endpoint's count stays in the map at zero, and a record goes back to the free ones, so that
// the next transfer allocates nothing.
AsyncEventSource::Transfer *AsyncEventSource::transferSubmitted(std::uint8_t endpointAddress, IOAsyncCallback1 callback,
                                                                void *refCon, std::uint32_t size) {
  std::shared_ptr<AsyncEventSource> self = shared_from_this();
  std::lock_guard lock(mutex_);
  Transfer *transfer = freeTransfers_;
  if (transfer != nullptr) {
    freeTransfers_ = transfer->nextFree;
  } else {
    try {
      transfer = transfers_.emplace_back(std::make_unique<Transfer>()).get();
    } catch (const std::bad_alloc &) {
      return nullptr;
    }
  }
  ++pending_[endpointAddress];
  transfer->source = std::move(self);
  transfer->callback = callback;
  transfer->refCon = refCon;
  transfer->size = size;
  transfer->endpointAddress = endpointAddress;
  transfer->nextFree = nullptr;
  return transfer;
}

void AsyncEventSource::endTransfer(Transfer &transfer) {
  if (auto found = pending_.find(transfer.endpointAddress); found != pending_.end() && found->second > 0)
    --found->second;
  transfer.nextFree = freeTransfers_;
  freeTransfers_ = &transfer;
}

void AsyncEventSource::transferRefused(Transfer *transfer) {
  // The record's hold on the source goes last, outside the lock: it may be the last one.
  const std::shared_ptr<AsyncEventSource> events = std::move(transfer->source);
  std::lock_guard lock(events->mutex_);
  events->endTransfer(*transfer);
}

void AsyncEventSource::transferCompleted(Transfer *transfer, IOReturn status, std::uint32_t bytes) {
  const std::shared_ptr<AsyncEventSource> events = std::move(transfer->source);
  {
    std::lock_guard lock(events->mutex_);
    const IOAsyncCallback1 callback = transfer->callback;
    const Finished finished{callback, transfer->refCon, status, std::min(bytes, transfer->size)};
    events->endTransfer(*transfer);
    // A client that let go hears nothing more.
    if (events->closed_ || callback == nullptr) return;
    events->queue_.push_back(finished);
  }
  events->source_->signal();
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
  // The queue's storage goes round between the queue and the delivery's own, so that a steady
  // flow of completions allocates nothing here. A delivery nested in a callback (or one on another
  // thread) finds the delivery's storage taken and makes do with fresh storage.
  std::vector<Finished> fresh;
  const bool own = !deliveryStorageTaken_.exchange(true, std::memory_order_acquire);
  std::vector<Finished> &ready = own ? deliveryStorage_ : fresh;
  struct Done {
    AsyncEventSource &events;
    std::vector<Finished> &ready;
    bool own;
    ~Done() {
      ready.clear();
      if (own) events.deliveryStorageTaken_.store(false, std::memory_order_release);
    }
  } done{*this, ready, own};
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    ready.swap(queue_);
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
}

}  // namespace ostrel::platform::registry
