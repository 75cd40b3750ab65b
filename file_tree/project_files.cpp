#include "file_tree/project_files.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "base/utf8.h"
#include "base/walk.h"
#include "file_tree/file_tree.h"
#include "fuzzy/fuzzy.h"

namespace file_tree {

namespace fs = std::filesystem;

namespace {

// Letters and digits get a class each; every other ASCII character shares one of the
// remaining classes with a few others.
constexpr int class_of(unsigned char c) {
  if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '0' && c <= '9') return 26 + (c - '0');
  return 36 + c % 28;
}

}  // namespace

uint64_t char_classes(std::string_view text) {
  uint64_t out = 0;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return ~uint64_t{0};
    out |= uint64_t{1} << class_of(c);
  }
  return out;
}

std::vector<std::string> FileList::paths() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.emplace_back(path(i));
  return out;
}

FileList FileList::of(fs::path root, std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end(), tree_order_less);
  FileList list;
  list.root = std::move(root);
  size_t bytes = 0;
  for (const auto& p : paths) bytes += p.size();
  list.text.reserve(bytes);
  list.starts.reserve(paths.size() + 1);
  list.classes.reserve(paths.size());
  for (const auto& p : paths) {
    // Offsets are 32 bits: a list past 4 GiB of names keeps what fits and says so.
    if (list.text.size() + p.size() > std::numeric_limits<uint32_t>::max()) {
      list.cut = true;
      break;
    }
    list.text += p;
    list.starts.push_back(static_cast<uint32_t>(list.text.size()));
    list.classes.push_back(char_classes(p));
  }
  return list;
}

FileList list_project_files(const fs::path& root, size_t limit, const std::atomic<bool>* cancel) {
  std::vector<std::string> files;
  bool cut = false;
  if (limit > 0) {
    base::walk(root, base::WalkOptions::file_tree(), [&](const base::WalkEntry& e) {
      if (cancel && cancel->load(std::memory_order_relaxed)) {
        cut = true;
        return false;
      }
      if (e.type == base::WalkType::Dir) return true;
      if (files.size() >= limit) {
        cut = true;
        return false;
      }
      files.emplace_back(e.rel);
      return true;
    });
  }
  FileList list = FileList::of(root, std::move(files));
  list.cut = list.cut || cut;
  return list;
}

namespace {

// The best `limit` paths for `query` among `among` (every path when null), best first.
// Every path that matches is also added to `matched` when given, in the order looked at.
std::vector<size_t> rank(const FileList& list, std::string_view query, size_t limit,
                         const std::vector<uint32_t>* among, std::vector<uint32_t>* matched) {
  // A query character outside ASCII may match more than one candidate character, so
  // only the ASCII ones narrow the classes a path must hold.
  uint64_t need = 0;
  for (char ch : query) {
    if (static_cast<unsigned char>(ch) < 0x80) need |= char_classes(std::string_view(&ch, 1));
  }
  struct Hit {
    int32_t score;
    uint32_t index;
  };
  const uint32_t* starts = list.starts.data();
  auto better = [starts](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    const uint32_t la = starts[a.index + 1] - starts[a.index], lb = starts[b.index + 1] - starts[b.index];
    if (la != lb) return la < lb;
    return a.index < b.index;
  };
  // The best `limit` hits so far, as a heap whose top is the worst of them: a short
  // query that matches nearly every path never gathers them all.
  std::vector<Hit> best;
  best.reserve(std::min<size_t>(limit, 1024) + 1);
  fuzzy::Matcher matcher(query);
  auto consider = [&](uint32_t i) {
    if ((list.classes[i] & need) != need) return;
    const auto s = matcher.score(list.path(i));
    if (!s) return;
    if (matched) matched->push_back(i);
    const Hit hit{*s, i};
    if (best.size() == limit) {
      if (!better(hit, best.front())) return;
      std::pop_heap(best.begin(), best.end(), better);
      best.back() = hit;
    } else {
      best.push_back(hit);
    }
    std::push_heap(best.begin(), best.end(), better);
  };
  if (among) {
    for (uint32_t i : *among) consider(i);
  } else {
    const auto n = static_cast<uint32_t>(list.size());
    for (uint32_t i = 0; i < n; ++i) consider(i);
  }
  std::sort_heap(best.begin(), best.end(), better);
  std::vector<size_t> out;
  out.reserve(best.size());
  for (const Hit& h : best) out.push_back(h.index);
  return out;
}

// At most this many prefixes of one query keep their matched paths: the short ones,
// which narrow the most, come first.
constexpr size_t kMaxSteps = 32;

}  // namespace

std::vector<size_t> search_files(const FileList& list, std::string_view query, size_t limit) {
  if (limit == 0) return {};
  return rank(list, query, limit, nullptr, nullptr);
}

std::vector<size_t> FileSearch::find(const std::shared_ptr<const FileList>& list, std::string_view query,
                                     size_t limit) {
  if (!list || limit == 0) return {};
  // Owners compared: a list freed since never passes for a new one at its address.
  if (list_.owner_before(list) || list.owner_before(list_) || list_.expired()) {
    list_ = list;
    steps_.clear();
    last_limit_ = 0;
  }
  if (last_limit_ == limit && last_query_ == query) return last_;
  // Only a prefix made of whole characters matches a prefix of the query's characters;
  // the steps are kept only for valid queries, so a prefix in bytes is one.
  while (!steps_.empty() && !query.starts_with(steps_.back().query)) steps_.pop_back();
  const std::vector<uint32_t>* among = steps_.empty() ? nullptr : &steps_.back().matched;
  std::vector<size_t> out;
  if (!steps_.empty() && steps_.back().query.size() == query.size()) {
    out = rank(*list, query, limit, among, nullptr);
  } else if (query.empty() || !base::utf8::is_valid(query) || steps_.size() >= kMaxSteps) {
    out = rank(*list, query, limit, among, nullptr);
  } else {
    Step step{std::string(query), {}};
    out = rank(*list, query, limit, among, &step.matched);
    steps_.push_back(std::move(step));
  }
  last_query_ = query;
  last_limit_ = limit;
  last_ = out;
  return out;
}

ProjectFiles::ProjectFiles(size_t limit) : limit_(limit) {
  worker_ = std::thread([this] { run(); });
}

ProjectFiles::~ProjectFiles() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    cancel_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

void ProjectFiles::refresh(const fs::path& root) {
  {
    std::lock_guard lock(mutex_);
    request_ = root;
    // The scan in flight lists a state of the disk that is already stale.
    if (busy_) cancel_ = true;
  }
  cv_.notify_all();
}

std::shared_ptr<const FileList> ProjectFiles::current(const fs::path& root) const {
  std::lock_guard lock(mutex_);
  if (!current_ || current_->root != root) return nullptr;
  return current_;
}

uint64_t ProjectFiles::generation() const { return generation_.load(); }

void ProjectFiles::wait_idle() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return stop_ || (!busy_ && !request_); });
}

void ProjectFiles::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    cv_.wait(lock, [this] { return stop_ || request_; });
    if (stop_) return;
    const fs::path root = std::move(*request_);
    request_.reset();
    busy_ = true;
    cancel_ = false;
    lock.unlock();
    auto list = std::make_shared<FileList>(list_project_files(root, limit_, &cancel_));
    lock.lock();
    busy_ = false;
    // An abandoned scan publishes nothing: a newer request is waiting, or the owner is
    // going away.
    if (!cancel_) {
      current_ = std::move(list);
      ++generation_;
    }
    cv_.notify_all();
  }
}

}  // namespace file_tree
