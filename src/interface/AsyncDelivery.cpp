#include "AsyncDelivery.h"

namespace ostrel::interface {

namespace {
// Completions run on the thread whose run loop holds the source, and so does a destruction from
// inside a callback, so the deliveries of this thread are all that can be affected.
thread_local Delivery *tInnermost = nullptr;
}  // namespace

Delivery::Delivery(const AsyncReadContext *record) : record_(record), outer_(tInnermost) { tInnermost = this; }

Delivery::~Delivery() { tInnermost = outer_; }

void recordDestroyed(const AsyncReadContext *record) {
  for (Delivery *delivery = tInnermost; delivery != nullptr; delivery = delivery->outer_) {
    if (delivery->record_ == record) delivery->alive_ = false;
  }
}

}  // namespace ostrel::interface
