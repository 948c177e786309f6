// Keeps the nodes of entries taken out of an unordered map for the entries put in next, so that a
// map whose entries come and go all the time (live objects, io object handles) does not allocate
// for each. Guarded by whatever guards the map.
#ifndef OSTREL_PLATFORM_REGISTRY_RECYCLEDNODES_H
#define OSTREL_PLATFORM_REGISTRY_RECYCLEDNODES_H

#include <cstddef>
#include <utility>
#include <vector>

namespace ostrel::platform::registry {

template <typename Map, std::size_t Kept = 16>
class RecycledNodes {
 public:
  using Key = typename Map::key_type;
  using Value = typename Map::mapped_type;

  RecycledNodes() { spare_.reserve(Kept); }

  // Takes the entry out of the map and hands its value back; the node stays here, empty.
  Value take(Map &map, typename Map::iterator entry) {
    typename Map::node_type node = map.extract(entry);
    Value value = std::move(node.mapped());
    if (spare_.size() < Kept) {
      node.mapped() = Value{};
      spare_.push_back(std::move(node));
    }
    return value;
  }

  // As map.emplace(key, value), in a kept node when there is one.
  void put(Map &map, const Key &key, Value value) {
    if (spare_.empty()) {
      map.emplace(key, std::move(value));
      return;
    }
    typename Map::node_type node = std::move(spare_.back());
    spare_.pop_back();
    node.key() = key;
    node.mapped() = std::move(value);
    auto inserted = map.insert(std::move(node));
    if (!inserted.inserted) {
      // The key was there already: the map keeps what it had, as emplace would.
      inserted.node.mapped() = Value{};
      spare_.push_back(std::move(inserted.node));
    }
  }

 private:
  std::vector<typename Map::node_type> spare_;
};

}  // namespace ostrel::platform::registry

#endif
