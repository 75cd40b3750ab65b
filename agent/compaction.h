#pragma once
// History compaction: the older part of a long agent conversation is summarised by one
// model turn and replaced by the summary; the most recent part stays word for word.
// Runs only on request (the composer's compact command). The functions borrow their
// input and build new lists; they lock nothing.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/model/model.h"
#include "base/result.h"

namespace agent {

using HistoryView = std::span<const Message>;

struct Compaction {
  std::vector<Message> history;
  std::string summary;   // trimmed; empty when nothing was compacted
  size_t compacted = 0;  // how many of the oldest messages the summary replaced
};

// The system text of the summarising turn.
extern const std::string_view kCompactionInstruction;

// (older part, recent part), adjacent views of `history`. Without a split point the
// older part is empty and the recent part is everything.
std::pair<HistoryView, HistoryView> split_for_compaction(HistoryView history, size_t keep);

// The first `count` messages as plain text for the summarising turn.
std::string render_for_summary(HistoryView history, size_t count);

// Summarises the older part with one turn of `llm` (streaming to `on_delta`, honouring
// `cancel`). A failed turn is the error; nothing to fold or an empty summary gives an
// unchanged copy with `compacted` 0.
base::Result<Compaction> compact_history(const Llm& llm, HistoryView history, size_t keep, const Cancel& cancel,
                                         const TextSink& on_delta);

// The new history: the summary in front of the recent part.
std::vector<Message> apply_compaction(std::string_view summary, HistoryView recent);

}  // namespace agent
