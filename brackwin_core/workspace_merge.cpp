// Three-way merge of one side's edits into the file as another process left it, and
// the locked read-modify-write built on it.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "brackwin_core/file_lock.h"
#include "brackwin_core/workspace_store.h"

namespace brackwin_core::workspace_store {
namespace {

// A stretch of base replaced by a stretch of local; `anchor` is the count of base
// records before it (the common record before the hunk is base[anchor - 1]).
struct Hunk {
  size_t base_begin, base_end;
  size_t local_begin, local_end;
};

// Middles larger than this are treated as wholly replaced instead of diffed, to
// keep the quadratic table small.
constexpr size_t kMaxDiffCells = size_t{4} << 20;

template <typename T>
std::vector<Hunk> diff(const std::vector<T>& a, const std::vector<T>& b) {
  size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  const size_t n = a.size() - prefix - suffix;
  const size_t m = b.size() - prefix - suffix;
  std::vector<Hunk> hunks;
  if (n == 0 && m == 0) return hunks;
  if (n == 0 || m == 0 || n * m > kMaxDiffCells) {
    hunks.push_back({prefix, prefix + n, prefix, prefix + m});
    return hunks;
  }
  // LCS lengths of the suffixes of the middles.
  std::vector<uint32_t> table((n + 1) * (m + 1), 0);
  auto at = [&](size_t i, size_t j) -> uint32_t& { return table[i * (m + 1) + j]; };
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      at(i, j) = a[prefix + i] == b[prefix + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  size_t i = 0, j = 0;
  std::optional<Hunk> open;
  auto close = [&] {
    if (open) hunks.push_back(*open);
    open.reset();
  };
  while (i < n || j < m) {
    if (i < n && j < m && a[prefix + i] == b[prefix + j]) {
      close();
      ++i, ++j;
      continue;
    }
    if (!open) open = Hunk{prefix + i, prefix + i, prefix + j, prefix + j};
    if (j < m && (i == n || at(i, j + 1) >= at(i + 1, j))) {
      ++j;
      open->local_end = prefix + j;
    } else {
      ++i;
      open->base_end = prefix + i;
    }
  }
  close();
  return hunks;
}

template <typename T>
std::optional<size_t> find_first(const std::vector<T>& list, const T& item) {
  const auto it = std::find(list.begin(), list.end(), item);
  if (it == list.end()) return std::nullopt;
  return static_cast<size_t>(it - list.begin());
}

// Applies the edits base -> local to theirs, record by record.
template <typename T>
std::vector<T> merge_list(const std::vector<T>& base, const std::vector<T>& local, const std::vector<T>& theirs) {
  std::vector<T> out = theirs;
  for (const Hunk& h : diff(base, local)) {
    std::optional<size_t> place;
    for (size_t k = h.base_begin; k < h.base_end; ++k) {
      if (const auto found = find_first(out, base[k])) {
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(*found));
        if (!place || *found < *place) place = *found;
      }
    }
    if (!place) {
      place = 0;
      for (size_t k = h.base_begin; k-- > 0;) {
        if (const auto found = find_first(out, base[k])) {
          place = *found + 1;
          break;
        }
      }
    }
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(*place), local.begin() + static_cast<std::ptrdiff_t>(h.local_begin),
               local.begin() + static_cast<std::ptrdiff_t>(h.local_end));
  }
  return out;
}

struct Where {
  size_t column;
  size_t index;
};

std::optional<Where> locate(const KanbanBoard& board, uint64_t id) {
  for (size_t c = 0; c < board.columns.size(); ++c) {
    const auto& cards = board.columns[c].cards;
    for (size_t i = 0; i < cards.size(); ++i) {
      if (cards[i].id == id) return Where{c, i};
    }
  }
  return std::nullopt;
}

void remove_id(KanbanBoard& board, uint64_t id) {
  if (const auto w = locate(board, id)) {
    auto& cards = board.columns[w->column].cards;
    cards.erase(cards.begin() + static_cast<std::ptrdiff_t>(w->index));
  }
}

// Ids of local's column that keep their order from base's same column.
std::unordered_set<uint64_t> kept_in_order(const KanbanColumn* base, const KanbanColumn& local) {
  std::unordered_set<uint64_t> kept;
  if (base == nullptr) return kept;
  std::vector<uint64_t> a, b;
  for (const auto& c : base->cards) a.push_back(c.id);
  for (const auto& c : local.cards) b.push_back(c.id);
  // Every id outside a hunk's local side is common to both, in order.
  std::vector<bool> changed(b.size(), false);
  for (const Hunk& h : diff(a, b)) {
    for (size_t k = h.local_begin; k < h.local_end; ++k) changed[k] = true;
  }
  for (size_t k = 0; k < b.size(); ++k) {
    if (!changed[k]) kept.insert(b[k]);
  }
  return kept;
}

KanbanBoard merge_board(const KanbanBoard& base, const KanbanBoard& local, const KanbanBoard& theirs) {
  KanbanBoard out = theirs;
  std::unordered_map<uint64_t, const KanbanCard*> base_cards;
  std::unordered_map<uint64_t, size_t> base_column;
  for (size_t c = 0; c < base.columns.size(); ++c) {
    for (const auto& card : base.columns[c].cards) {
      base_cards[card.id] = &card;
      base_column[card.id] = c;
    }
  }
  std::unordered_set<uint64_t> local_ids;
  for (const auto& column : local.columns) {
    for (const auto& card : column.cards) local_ids.insert(card.id);
  }
  // Cards this side deleted go, wherever the other side put them.
  for (const auto& [id, card] : base_cards) {
    if (!local_ids.count(id)) remove_id(out, id);
  }
  while (out.columns.size() < local.columns.size()) {
    out.columns.push_back(KanbanColumn{local.columns[out.columns.size()].title, {}});
  }
  uint64_t next = std::max(theirs.next_id, local.next_id);
  for (const auto& column : out.columns) {
    for (const auto& card : column.cards) next = std::max(next, card.id + 1);
  }
  for (size_t c = 0; c < local.columns.size(); ++c) {
    const KanbanColumn& lc = local.columns[c];
    const auto kept = kept_in_order(c < base.columns.size() ? &base.columns[c] : nullptr, lc);
    for (size_t i = 0; i < lc.cards.size(); ++i) {
      KanbanCard card = lc.cards[i];
      const auto in_base = base_cards.find(card.id);
      if (in_base != base_cards.end()) {
        const bool untouched = base_column[card.id] == c && kept.count(card.id) && *in_base->second == card;
        if (untouched) continue;
        remove_id(out, card.id);
      } else if (locate(out, card.id)) {
        card.id = next++;  // both sides created this id
      }
      // After the nearest card above it (in local) that the result has in this column.
      size_t at = 0;
      auto& target = out.columns[c].cards;
      for (size_t k = i; k-- > 0;) {
        const uint64_t pred = lc.cards[k].id;
        const auto it = std::find_if(target.begin(), target.end(), [&](const KanbanCard& x) { return x.id == pred; });
        if (it != target.end()) {
          at = static_cast<size_t>(it - target.begin()) + 1;
          break;
        }
      }
      next = std::max(next, card.id + 1);
      target.insert(target.begin() + static_cast<std::ptrdiff_t>(at), std::move(card));
    }
  }
  out.next_id = next;
  return out;
}

}  // namespace

WorkspaceStore merge(const WorkspaceStore& base, const WorkspaceStore& local, const WorkspaceStore& theirs) {
  WorkspaceStore out;
  out.todos = merge_list(base.todos, local.todos, theirs.todos);
  out.kanban = merge_board(base.kanban, local.kanban, theirs.kanban);
  out.events = merge_list(base.events, local.events, theirs.events);
  return out;
}

base::Result<CommitResult> commit_local(const std::filesystem::path& path, const WorkspaceStore& base,
                                        const WorkspaceStore& local) {
  return commit_local(path, base, local, file_lock::LockClock::system());
}

base::Result<CommitResult> commit_local(const std::filesystem::path& path, const WorkspaceStore& base,
                                        const WorkspaceStore& local, const file_lock::LockClock& clock) {
  const auto lock = file_lock::FileLock::acquire(lock_path_for(path), clock);
  CommitResult result;
  result.written = local;
  // A file that is there but cannot be read (no permission, a link to nothing, a
  // failing disk) may hold the plans intact: the save fails and leaves it as it is.
  // Only one whose bytes read but are no store is moved aside.
  TRY_ASSIGN(theirs, read(path));
  if (theirs) {
    if (!(*theirs == base)) result.written = merge(base, local, *theirs);
  } else {
    TRY_ASSIGN(aside, set_aside_damaged(path));
    result.set_aside = std::move(aside);
  }
  TRY(save(path, result.written));
  return result;
}

}  // namespace brackwin_core::workspace_store
