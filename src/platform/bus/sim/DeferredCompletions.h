// Completions decided under the simulated bus's lock and called after it is released. Most bus
// calls decide one or two, so the first few live in the list itself: a transfer allocates none.
#ifndef OSTREL_PLATFORM_BUS_SIM_DEFERREDCOMPLETIONS_H
#define OSTREL_PLATFORM_BUS_SIM_DEFERREDCOMPLETIONS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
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

  void push_back(DeferredCompletion completion) { list_.push_back(std::move(completion)); }
  auto begin() { return list_.begin(); }
  auto end() { return list_.end(); }
  void clear() { list_.clear(); }
  bool empty() const { return list_.empty(); }

 private:
  // Room for the blocks of the first three completions (one, then two: the list grows by doubling
  // and this resource never reuses a block); beyond them the heap.
  alignas(std::max_align_t) std::array<std::byte, 3 * sizeof(DeferredCompletion) + 2 * alignof(std::max_align_t)> room_;
  std::pmr::monotonic_buffer_resource resource_{room_.data(), room_.size(), std::pmr::new_delete_resource()};
  std::pmr::vector<DeferredCompletion> list_{&resource_};
};

}  // namespace ostrel::sim::detail

#endif
