#pragma once
// TLruTable: a map that holds at most a fixed number of entries. Looking an entry up makes it
// the most recently used; adding one to a full table first drops the least recently used, so
// keys chosen from outside (spoofed source addresses, say) cannot grow it.

#include <QHash>
#include <algorithm>
#include <cstdint>
#include <list>
#include <utility>

namespace tovrin {

template <typename Key, typename Value>
class TLruTable {
 public:
  // At least one entry.
  explicit TLruTable(int32_t ACapacity) : FCapacity(std::max<int32_t>(ACapacity, 1)) {}
  // The index holds iterators into the list: a move keeps them valid, a copy would not.
  TLruTable(const TLruTable&) = delete;
  TLruTable& operator=(const TLruTable&) = delete;
  TLruTable(TLruTable&&) = default;
  TLruTable& operator=(TLruTable&&) = default;

  int32_t Capacity() const { return FCapacity; }
  int32_t Count() const { return static_cast<int32_t>(FIndex.size()); }

  // The entry of AKey, now the most recently used; null when there is none.
  Value* Find(const Key& AKey) {
    const auto found = FIndex.find(AKey);
    if (found == FIndex.end()) return nullptr;
    FOrder.splice(FOrder.begin(), FOrder, *found);
    return &(*found)->second;
  }

  // The entry of AKey, now the most recently used. A missing one is added as Value{}; when the
  // table is full the least recently used entry goes first, handed to AOnDrop(key, value).
  template <typename OnDrop>
  Value& Touch(const Key& AKey, OnDrop&& AOnDrop) {
    if (Value* existing = Find(AKey)) return *existing;
    if (Count() >= FCapacity) {
      auto& oldest = FOrder.back();
      AOnDrop(oldest.first, oldest.second);
      FIndex.remove(oldest.first);
      FOrder.pop_back();
    }
    FOrder.emplace_front(AKey, Value{});
    FIndex.insert(AKey, FOrder.begin());
    return FOrder.front().second;
  }
  Value& Touch(const Key& AKey) {
    return Touch(AKey, [](const Key&, Value&) {});
  }

  // Removes the entry of AKey; false when there was none.
  bool Remove(const Key& AKey) {
    const auto found = FIndex.find(AKey);
    if (found == FIndex.end()) return false;
    FOrder.erase(*found);
    FIndex.erase(found);
    return true;
  }

  // Removes every entry.
  void Clear() {
    FIndex.clear();
    FOrder.clear();
  }

  // Visits every entry, the most recently used first, without changing the order.
  template <typename Visit>
  void ForEach(Visit&& AVisit) {
    for (auto& [key, value] : FOrder) AVisit(key, value);
  }

 private:
  using TEntries = std::list<std::pair<Key, Value>>;

  int32_t FCapacity;
  TEntries FOrder;  // the most recently used first
  QHash<Key, typename TEntries::iterator> FIndex;
};

}  // namespace tovrin
