#include "cf/RawPointerDescription.h"

#include <mutex>

#include "cf/Description.h"
#include "cf/NeverDestroyed.h"

namespace ostrel::cf {
namespace {

struct Describer {
  std::mutex mutex;
  std::function<std::string(const void *)> describe;
};

Describer &describer() {
  static NeverDestroyed<Describer> instance;  // arrays may still be described at exit
  return instance.get();
}

}  // namespace

void setRawPointerDescriber(std::function<std::string(const void *)> describe) {
  Describer &d = describer();
  std::lock_guard lock(d.mutex);
  d.describe = std::move(describe);
}

std::string describeRawPointer(const void *pointer) {
  std::function<std::string(const void *)> describe;
  {
    Describer &d = describer();
    std::lock_guard lock(d.mutex);
    describe = d.describe;
  }
  // Called outside the lock: the describer may itself describe objects.
  std::string text = describe ? describe(pointer) : std::string();
  if (!text.empty()) return text;
  text = '<';
  text += pointerText(pointer);
  text += '>';
  return text;
}

}  // namespace ostrel::cf
