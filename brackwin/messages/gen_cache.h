#pragma once
// A per-window cache of values derived from texts (parsed segments, display forms,
// laid-out tables, styled texts), keyed by a 64-bit content hash. Eviction is a
// generational sweep: when an insertion finds the cache at capacity, every entry not
// looked up or inserted since the previous sweep goes and the rest lose their mark. The
// capacity is thus not a hard bound; a frame that uses more entries than it keeps them all.
//
// Keys are never compared with the input they came from: two texts with the same 64-bit
// hash would share an entry. With a 64-bit hash over one window's texts that is accepted.
//
// UI thread only. Values are shared: a caller that got one keeps it alive after its entry
// is swept.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <unordered_map>

namespace brackwin {

struct GenCacheStats {
  uint64_t hits = 0;
  uint64_t misses = 0;
  uint64_t sweeps = 0;
  uint64_t evicted = 0;
};

namespace detail {

// Content keys are public SipHash values, so anyone can craft texts whose keys share
// low bits; the map's buckets therefore come from the key mixed with a per-instance
// random seed.
struct SeededKeyHash {
  uint64_t seed = 0;
  size_t operator()(uint64_t key) const {
    uint64_t x = key ^ seed;
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    x += seed;
    x ^= x >> 29;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 32;
    return static_cast<size_t>(x);
  }
};

inline uint64_t random_seed() {
  try {
    std::random_device rd;
    return (uint64_t{rd()} << 32) ^ rd();
  } catch (...) {
    // No entropy source: the address of a local still differs between runs (ASLR).
    int local = 0;
    return reinterpret_cast<uintptr_t>(&local) * 0x9e3779b97f4a7c15ULL;
  }
}

}  // namespace detail

template <typename V>
class GenCache {
 public:
  explicit GenCache(size_t capacity)
      : capacity_(capacity), map_(0, detail::SeededKeyHash{detail::random_seed()}) {}

  GenCache(const GenCache&) = delete;
  GenCache& operator=(const GenCache&) = delete;

  // A hit marks the entry as used since the last sweep and shares its value; a miss
  // gives null.
  std::shared_ptr<const V> lookup(uint64_t key) {
    Guard g(this);
    auto it = map_.find(key);
    if (it == map_.end()) {
      ++stats_.misses;
      return nullptr;
    }
    ++stats_.hits;
    it->second.touched = true;
    return it->second.value;
  }

  void insert(uint64_t key, std::shared_ptr<const V> value) {
    Guard g(this);
    if (!map_.empty() && map_.size() >= capacity_) sweep();
    Entry& entry = map_[key];
    entry.value = std::move(value);  // a replaced value is released here
    entry.touched = true;
  }

  // Drops every entry (a theme change invalidates every colour held in values).
  void clear() {
    Guard g(this);
    map_.clear();
  }

  size_t size() const { return map_.size(); }
  size_t capacity() const { return capacity_; }
  const GenCacheStats& stats() const { return stats_; }

 private:
  struct Entry {
    std::shared_ptr<const V> value;
    bool touched = false;
  };

  void sweep() {
    ++stats_.sweeps;
    for (auto it = map_.begin(); it != map_.end();) {
      if (!it->second.touched) {
        it = map_.erase(it);
        ++stats_.evicted;
      } else {
        it->second.touched = false;
        ++it;
      }
    }
  }

  // Catches a cache operation started while another one on the same cache runs (a
  // value's destructor reaching back into its own cache, say).
  struct Guard {
    explicit Guard(GenCache* c) : cache(c) {
      assert(!cache->busy_ && "GenCache used inside another operation on itself");
      cache->busy_ = true;
    }
    ~Guard() { cache->busy_ = false; }
    GenCache* cache;
  };

  size_t capacity_;
  std::unordered_map<uint64_t, Entry, detail::SeededKeyHash> map_;
  GenCacheStats stats_;
  bool busy_ = false;
};

}  // namespace brackwin
