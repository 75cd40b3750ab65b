#include "file_tree/project_files.h"

#include <algorithm>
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

FileList list_project_files(const fs::path& root, size_t limit, const std::atomic<bool>* cancel) {
  FileList list;
  list.root = root;
  if (limit == 0) return list;
  base::walk(root, base::WalkOptions::file_tree(), [&](const base::WalkEntry& e) {
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      list.cut = true;
      return false;
    }
    if (e.type == base::WalkType::Dir) return true;
    if (list.files.size() >= limit) {
      list.cut = true;
      return false;
    }
    std::string rel = base::utf8::lossy(e.rel);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    list.files.push_back(std::move(rel));
    return true;
  });
  std::sort(list.files.begin(), list.files.end(), tree_order_less);
  list.classes.reserve(list.files.size());
  for (const auto& f : list.files) list.classes.push_back(char_classes(f));
  return list;
}

std::vector<size_t> search_files(const FileList& list, std::string_view query, size_t limit) {
  std::vector<size_t> out;
  if (limit == 0) return out;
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
  auto better = [&](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    const size_t la = list.files[a.index].size(), lb = list.files[b.index].size();
    if (la != lb) return la < lb;
    return a.index < b.index;
  };
  // The best `limit` hits so far, as a heap whose top is the worst of them: a short
  // query that matches nearly every path never gathers them all.
  std::vector<Hit> best;
  best.reserve(std::min<size_t>(limit, 1024) + 1);
  fuzzy::Matcher matcher(query);
  const size_t n = list.files.size();
  for (size_t i = 0; i < n; ++i) {
    if ((list.classes[i] & need) != need) continue;
    const auto s = matcher.score(list.files[i]);
    if (!s) continue;
    const Hit hit{*s, static_cast<uint32_t>(i)};
    if (best.size() == limit) {
      if (!better(hit, best.front())) continue;
      std::pop_heap(best.begin(), best.end(), better);
      best.back() = hit;
    } else {
      best.push_back(hit);
    }
    std::push_heap(best.begin(), best.end(), better);
  }
  std::sort_heap(best.begin(), best.end(), better);
  out.reserve(best.size());
  for (const Hit& h : best) out.push_back(h.index);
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
