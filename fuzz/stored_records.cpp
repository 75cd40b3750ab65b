// The stored records read back from disk: settings, the session index, legacy pane
// sessions, conversations, window state, the workspace store, the account record and
// key chords. A record that parses serialises, parses again, and serialises to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "auth/account.h"
#include "base/json.h"
#include "brackwin_core/chat_message.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_core/detail/index_file.h"
#include "brackwin_core/keybind.h"
#include "brackwin_core/legacy_sessions.h"
#include "brackwin_core/window_state.h"
#include "brackwin_core/workspace_store.h"
#include "brackwin_settings/settings.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"

namespace {

namespace core = brackwin_core;

// parse, serialise, parse again, serialise again: the two texts are equal.
template <typename Parse, typename Write>
void check_round_trip(std::string_view text, Parse parse, Write write) {
  auto first = parse(text);
  if (!first) return;
  std::string once = write(*first);
  auto second = parse(once);
  FUZZ_CHECK(second.has_value());
  FUZZ_CHECK(write(*second) == once);
}

// A settings record that parses serialises, parses again to an equal record, and
// serialises again to the same bytes.
void check_settings(std::string_view text) {
  using brackwin_settings::Settings;
  const std::optional<Settings> first = Settings::parse(text);
  if (!first) return;
  const std::string once = first->to_json_text();
  const std::optional<Settings> second = Settings::parse(once);
  FUZZ_CHECK(second.has_value());
  FUZZ_CHECK(*second == *first);
  FUZZ_CHECK(second->to_json_text() == once);
}

std::string pretty(const base::json::Json& value) { return base::json::pretty(value); }

}  // namespace

void fuzz_stored_records(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  int kind = static_cast<int>(in.pick(8));
  std::string_view text = in.rest();
  switch (kind) {
    case 0: check_settings(text); break;
    case 1:
      check_round_trip(text, core::session::detail::parse_index,
                       [](const auto& entries) { return pretty(core::session::index_to_json(entries)); });
      break;
    case 2: {
      auto panes = core::session::parse_panes(text);
      if (!panes) break;
      for (const core::state::Conversation& conversation : *panes) {
        std::string once = pretty(core::state::to_json(conversation));
        auto again = core::state::parse_conversation(once);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(pretty(core::state::to_json(*again)) == once);
      }
      break;
    }
    case 3:
      check_round_trip(text, core::state::parse_conversation,
                       [](const auto& conversation) { return pretty(core::state::to_json(conversation)); });
      break;
    case 4:
      check_round_trip(text, core::window_state::parse,
                       [](const auto& state) { return pretty(core::window_state::to_json(state)); });
      (void)core::window_state::parse_index(text);
      break;
    case 5: check_round_trip(text, core::workspace_store::parse, core::workspace_store::serialize); break;
    case 6: check_round_trip(text, auth::parse_record, auth::record_json); break;
    default:
      check_round_trip(text, core::keybind::Chord::from_storage,
                       [](const core::keybind::Chord& chord) { return chord.to_storage(); });
      break;
  }
}
