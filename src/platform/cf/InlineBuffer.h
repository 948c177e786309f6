// A short list of plain values (pointers, pollfd) that lives on the stack while it holds at most
// Inline of them and moves to the heap only beyond that: a run-loop pass looks at a handful of
// sources, and must not allocate for them every time.
#ifndef OSTREL_PLATFORM_CF_INLINEBUFFER_H
#define OSTREL_PLATFORM_CF_INLINEBUFFER_H

#include <array>
#include <cstddef>
#include <span>
#include <type_traits>
#include <vector>

namespace ostrel::cf {

template <typename T, std::size_t Inline>
class InlineBuffer {
  static_assert(std::is_trivially_copyable_v<T>, "only plain values are kept inline");

 public:
  void push_back(const T &value) {
    if (heap_.empty() && size_ < Inline) {
      inline_[size_++] = value;
      return;
    }
    if (heap_.empty()) heap_.assign(inline_.begin(), inline_.begin() + static_cast<std::ptrdiff_t>(size_));
    heap_.push_back(value);
    ++size_;
  }
  void clear() {
    heap_.clear();
    size_ = 0;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T *data() { return heap_.empty() ? inline_.data() : heap_.data(); }
  const T *data() const { return heap_.empty() ? inline_.data() : heap_.data(); }
  T &operator[](std::size_t index) { return data()[index]; }
  std::span<T> items() { return {data(), size_}; }
  std::span<const T> items() const { return {data(), size_}; }

 private:
  std::array<T, Inline> inline_{};
  std::vector<T> heap_;  // holds every value once there are more than Inline
  std::size_t size_ = 0;
};

}  // namespace ostrel::cf

#endif
