// Completions decided under the simulated bus's lock and called after it is released. Most bus
// calls decide one or two, so the first two live in the list itself: a transfer allocates none.
#ifndef OSTREL_PLATFORM_BUS_SIM_DEFERREDCOMPLETIONS_H
#define OSTREL_PLATFORM_BUS_SIM_DEFERREDCOMPLETIONS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bus/Bus.h"

namespace ostrel::sim::detail {

struct DeferredCompletion {
  platform::Completion done;
  IOReturn status = kIOReturnSuccess;
  std::uint32_t bytes = 0;
};

class DeferredCompletions {
 public:
  DeferredCompletions() = default;
  DeferredCompletions(const DeferredCompletions &) = delete;
  DeferredCompletions &operator=(const DeferredCompletions &) = delete;

  void push_back(DeferredCompletion completion) {
    if (count_ < first_.size()) {
      first_[count_] = std::move(completion);
    } else {
      more_.push_back(std::move(completion));
    }
    ++count_;
  }
  bool empty() const { return count_ == 0; }
  // Calls every completion in the order they came, then forgets them.
  void callEach() {
    for (std::size_t index = 0; index < count_; ++index) {
      DeferredCompletion &completion = index < first_.size() ? first_[index] : more_[index - first_.size()];
      completion.done(completion.status, completion.bytes);
      completion.done = nullptr;
    }
    count_ = 0;
    more_.clear();
  }

 private:
  std::array<DeferredCompletion, 2> first_;
  std::vector<DeferredCompletion> more_;  // beyond the first few
  std::size_t count_ = 0;
};

}  // namespace ostrel::sim::detail

#endif
