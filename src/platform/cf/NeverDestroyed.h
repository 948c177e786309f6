// Storage for process-wide state that must outlive every other static object: interned constants
// may still be used by destructors that run at exit, so their tables are never torn down.
#ifndef OSTREL_PLATFORM_CF_NEVERDESTROYED_H
#define OSTREL_PLATFORM_CF_NEVERDESTROYED_H

#include <new>
#include <utility>

namespace ostrel::cf {

template <typename T>
class NeverDestroyed {
 public:
  template <typename... Args>
  explicit NeverDestroyed(Args &&...args) {
    new (&value_) T(std::forward<Args>(args)...);
  }
  ~NeverDestroyed() {}  // deliberately leaves value_ alive
  NeverDestroyed(const NeverDestroyed &) = delete;
  NeverDestroyed &operator=(const NeverDestroyed &) = delete;

  T &get() { return value_; }

 private:
  union {
    T value_;
  };
};

}  // namespace ostrel::cf

#endif
