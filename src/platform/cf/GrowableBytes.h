// The bytes of a data object: one block from malloc that grows with realloc. Growing a large
// block then moves its pages by remapping them instead of copying every byte, which is what
// appending a long read packet by packet mostly does. Failing to allocate throws std::bad_alloc
// and leaves the bytes as they were.
#ifndef OSTREL_PLATFORM_CF_GROWABLEBYTES_H
#define OSTREL_PLATFORM_CF_GROWABLEBYTES_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace ostrel::cf {

class GrowableBytes {
 public:
  // The pointer is never null, not even while empty, so that callers may pass it to memcpy.
  GrowableBytes();

  std::uint8_t *data() { return block_.get(); }
  const std::uint8_t *data() const { return block_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

  void reserve(std::size_t capacity);
  void assign(const std::uint8_t *bytes, std::size_t length);
  void append(const std::uint8_t *bytes, std::size_t length);
  // Grows with zero bytes or cuts short; the capacity stays.
  void resize(std::size_t length);
  void erase(std::size_t first, std::size_t length);

  bool operator==(const GrowableBytes &other) const;

 private:
  struct Free {
    void operator()(std::uint8_t *block) const { std::free(block); }
  };

  // Room for at least `needed` bytes: doubles, so that appending n bytes costs O(n).
  void growFor(std::size_t needed);
  void reallocate(std::size_t capacity);

  std::unique_ptr<std::uint8_t, Free> block_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace ostrel::cf

#endif
