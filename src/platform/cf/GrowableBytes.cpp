#include "cf/GrowableBytes.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

namespace ostrel::cf {

GrowableBytes::GrowableBytes() { reallocate(1); }

void GrowableBytes::reallocate(std::size_t capacity) {
  void *grown = std::realloc(block_.get(), capacity);
  if (grown == nullptr) throw std::bad_alloc();
  static_cast<void>(block_.release());  // realloc has taken the old block over
  block_.reset(static_cast<std::uint8_t *>(grown));
  capacity_ = capacity;
}

void GrowableBytes::reserve(std::size_t capacity) {
  if (capacity > capacity_) reallocate(capacity);
}

void GrowableBytes::growFor(std::size_t needed) {
  if (needed <= capacity_) return;
  if (needed < size_) throw std::bad_alloc();  // the length overflowed
  reallocate(std::max(needed, capacity_ > SIZE_MAX / 2 ? needed : capacity_ * 2));
}

void GrowableBytes::assign(const std::uint8_t *bytes, std::size_t length) {
  growFor(length);
  if (length > 0) std::memmove(data(), bytes, length);
  size_ = length;
}

void GrowableBytes::append(const std::uint8_t *bytes, std::size_t length) {
  if (length == 0) return;
  const std::less<const std::uint8_t *> before;  // a total order, also for pointers into other blocks
  const std::uint8_t *begin = data();
  const bool own = !before(bytes, begin) && before(bytes, begin + size_);
  const std::size_t offset = own ? static_cast<std::size_t>(bytes - begin) : 0;
  if (own && length > size_ - offset) {
    // Runs past the bytes held: copied out first, exactly as given.
    const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[length]);
    std::memcpy(copy.get(), bytes, length);
    append(copy.get(), length);
    return;
  }
  growFor(size_ + length);
  // Bytes of the data itself may have moved with the block: they are found again by offset.
  const std::uint8_t *source = own ? data() + offset : bytes;
  std::memcpy(data() + size_, source, length);
  size_ += length;
}

void GrowableBytes::resize(std::size_t length) {
  if (length > size_) {
    growFor(length);
    std::memset(data() + size_, 0, length - size_);
  }
  size_ = length;
}

void GrowableBytes::erase(std::size_t first, std::size_t length) {
  if (length == 0) return;
  std::memmove(data() + first, data() + first + length, size_ - first - length);
  size_ -= length;
}

bool GrowableBytes::operator==(const GrowableBytes &other) const {
  return size_ == other.size_ && (size_ == 0 || std::memcmp(data(), other.data(), size_) == 0);
}

}  // namespace ostrel::cf
