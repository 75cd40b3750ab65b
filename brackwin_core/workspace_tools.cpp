// The six workspace tools over the shared store: definitions and dispatch.
#include <fmt/format.h>

#include "base/utf8.h"
#include "brackwin_core/workspace_store.h"

namespace brackwin_core::workspace_store {
namespace {

using base::json::Json;

Json property(const char* type, const char* description) {
  Json p = Json::object();
  p["type"] = type;
  p["description"] = description;
  return p;
}

struct Prop {
  const char* name;
  const char* type;
  const char* description;
};

// Builds the JSON Schema object for one tool's arguments. `required` is left out when empty, so a
// tool without arguments gets just a type and empty properties. Nothing checks that the required
// names also appear in `props`.
Json schema(std::initializer_list<Prop> props, std::initializer_list<const char*> required) {
  Json s = Json::object();
  s["type"] = "object";
  Json properties = Json::object();
  for (const auto& p : props) properties[p.name] = property(p.type, p.description);
  s["properties"] = std::move(properties);
  if (required.size() > 0) {
    Json r = Json::array();
    for (const char* name : required) r.push_back(name);
    s["required"] = std::move(r);
  }
  return s;
}

// The arguments count only when they are an object; each reader gives nothing for a
// value of another kind.
const Json* arg(const Json& arguments, const char* key) {
  if (!arguments.is_object()) return nullptr;
  const auto it = arguments.find(key);
  return it == arguments.end() ? nullptr : &*it;
}

// Absent and unusable values look the same to the caller, which picks the meaning: the kanban
// tools fall back to 0, while calendar_remove refuses.
std::optional<uint64_t> position(const Json& arguments, const char* key) {
  const Json* v = arg(arguments, key);
  return v == nullptr ? std::nullopt : base::json::as_count(*v);
}

std::optional<std::string> text(const Json& arguments, const char* key) {
  const Json* v = arg(arguments, key);
  return v == nullptr ? std::nullopt : base::json::as_string(*v);
}

// A JSON integer in the signed 64-bit range, reduced to its low 32 bits; anything
// else is 0.
int32_t delta(const Json& arguments) {
  const Json* v = arg(arguments, "delta");
  const auto wide = v == nullptr ? std::nullopt : base::json::as_int(*v);
  // Going through unsigned types keeps just the low 32 bits: -1 stays -1, 4294967295 also becomes
  // -1, and 4294967296 becomes 0.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide.value_or(0))));
}

size_t as_index(uint64_t v) { return static_cast<size_t>(v); }

WorkspaceToolOutput ok(std::string t) { return {std::move(t), false}; }
WorkspaceToolOutput error(std::string t) { return {std::move(t), true}; }

// Expects the caller to hold the store's mutex. Bad arguments and unknown names come back as error
// outputs, so the model can read what went wrong.
WorkspaceToolOutput run_locked(WorkspaceStore& store, std::string_view name, const Json& args) {
  if (name == "kanban_add") {
    const auto title = text(args, "title");
    if (!title) return error("title 누락");
    if (!store.kanban_add(as_index(position(args, "column").value_or(0)), *title)) {
      return error("잘못된 column");
    }
    return ok(fmt::format("카드 추가: {}", *title));
  }
  if (name == "kanban_move") {
    const size_t column = as_index(position(args, "column").value_or(0));
    const size_t index = as_index(position(args, "index").value_or(0));
    // A move that changes nothing is reported, so that the agent does not believe a
    // card went somewhere it did not.
    if (!store.kanban.move_card(column, index, delta(args))) return error("잘못된 column/index/delta");
    return ok("이동 완료");
  }
  if (name == "kanban_list") return ok(store.kanban_list());
  if (name == "calendar_add") {
    const auto date = text(args, "date");
    if (!date) return error("date 누락");
    const auto title = text(args, "title");
    if (!title) return error("title 누락");
    std::optional<std::string> time = text(args, "time");
    // A blank time means an all-day event. Left in place, it would go to parse_hm as if it were a
    // time to read.
    if (time && base::utf8::trim(*time).empty()) time.reset();
    const auto index = store.event_add_at(
        *date, time ? std::optional<std::string_view>(*time) : std::nullopt, *title);
    if (!index) return error("잘못된 날짜(YYYY-MM-DD)/시각(HH:MM) 또는 빈 제목");
    return ok(fmt::format("이벤트 #{} 추가: {} {}", *index, *date, *title));
  }
  if (name == "calendar_remove") {
    const auto index = position(args, "index");
    // There is no fallback to 0 here, since a call without an index would then delete the first
    // event.
    if (!index || !store.event_remove(as_index(*index))) return error("잘못된 index");
    return ok(fmt::format("이벤트 #{} 삭제", *index));
  }
  if (name == "calendar_list") return ok(store.event_list());
  return error(fmt::format("알 수 없는 워크스페이스 툴: {}", name));
}

// The length test must come first: for a shorter `s` the subtraction would wrap around and substr
// would throw.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// Each name must equal one compared in run_locked, and its ending decides what changes_store
// answers. The 0~2 for columns is only advice to the model; kanban_add checks against the columns
// the board really has. `time` is listed as a property but not as required, which is what makes it
// optional.
std::vector<WorkspaceToolDef> WorkspaceTools::defs() const {
  return {
      {"kanban_add", "칸반 카드 추가(column 0~2, title)",
       schema({{"column", "integer", "0~2"}, {"title", "string", "카드"}}, {"column", "title"})},
      {"kanban_move", "칸반 카드 이동(column,index,delta=-1/+1)",
       schema({{"column", "integer", "컬럼"}, {"index", "integer", "인덱스"}, {"delta", "integer", "-1/+1"}},
              {"column", "index", "delta"})},
      {"kanban_list", "칸반 조회", schema({}, {})},
      {"calendar_add", "캘린더 이벤트 추가(date YYYY-MM-DD, title, 선택 time HH:MM)",
       schema({{"date", "string", "YYYY-MM-DD"}, {"time", "string", "HH:MM(24h, 선택)"}, {"title", "string", "제목"}},
              {"date", "title"})},
      {"calendar_remove", "캘린더 이벤트 삭제(index)", schema({{"index", "integer", "인덱스"}}, {"index"})},
      {"calendar_list", "캘린더 이벤트 조회", schema({}, {})},
  };
}

// Const covers the handle, not the store behind it, so this method can still change the planner.
// std::mutex is not recursive: code reached from run_locked must not lock it again or call run().
WorkspaceToolOutput WorkspaceTools::run(std::string_view name, const Json& arguments) const {
  std::lock_guard<std::mutex> guard(store_->mutex);
  // Operations change the store only after every check passed, so an exception from
  // an allocation leaves it as it was.
  return run_locked(store_->store, name, arguments);
}

// Goes by the name alone: "kanban_add" gives true and "calendar_list" false, whether or not the
// call succeeded or the tool exists. A new tool that changes the store needs one of these endings.
bool WorkspaceTools::changes_store(std::string_view name) {
  return ends_with(name, "_add") || ends_with(name, "_move") || ends_with(name, "_remove");
}

}  // namespace brackwin_core::workspace_store
