/*
 * Translates between the relay's records and FlatBuffers buffers. Decoding verifies the whole
 * buffer, then checks its strings for UTF-8, and only then picks a record by the kind number.
 * Encoding works from the inside out: strings and vectors are written first, then the tables that
 * refer to them, and finish closes the buffer and copies it out. An event frame is an encoded
 * event with a length in front. The kind numbers and field positions must stay in step with the
 * peer's side in peer.cpp.
 */
#include "relay/fbs/codec.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "relay/fbs/detail/utf8.h"
#include "relay/relay_generated.h"
#include "relay/reply_size.h"

namespace relay::fbs {

namespace wire = ::brackwin::relay::fbs;

namespace {

constexpr const char* kParseFailed = "request 파싱 실패";

base::Error parse_failure(std::string cause) {
  return base::Error(std::move(cause), base::ErrorKind::InvalidData).context(kParseFailed);
}

// The C++ verifier checks offsets, bounds, alignment and NUL terminators but not
// UTF-8, which the records promise; absent strings pass.
bool utf8_ok(const flatbuffers::String* s) {
  return s == nullptr || detail::valid_utf8(std::string_view(s->data(), s->size()));
}

// An absent string becomes an empty one, so the records cannot tell the two apart.
std::string copy(const flatbuffers::String* s) {
  return s ? std::string(s->data(), s->size()) : std::string();
}

std::vector<uint8_t> finish(flatbuffers::FlatBufferBuilder& fbb,
                            flatbuffers::Offset<void> root) {
  fbb.Finish(root);
  // The finished bytes lie inside the builder's own memory, so they are copied before the builder
  // goes away.
  return std::vector<uint8_t>(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

flatbuffers::Offset<wire::SessionInfo> build_session(flatbuffers::FlatBufferBuilder& fbb,
                                                     const SessionInfo& s) {
  // FlatBuffers does not allow a string to be created while a table is open, so all three exist
  // before CreateSessionInfo starts its table.
  auto id = fbb.CreateString(s.id);
  auto title = fbb.CreateString(s.title);
  auto project = fbb.CreateString(s.project);
  return wire::CreateSessionInfo(fbb, id, title, project, s.time_ms, s.updated_ms);
}

flatbuffers::Offset<wire::Message> build_message(flatbuffers::FlatBufferBuilder& fbb,
                                                 const Message& m) {
  auto id = fbb.CreateString(m.id);
  std::vector<flatbuffers::Offset<wire::MsgPart>> parts;
  parts.reserve(m.parts.size());
  for (const MsgPart& p : m.parts) {
    auto kind = fbb.CreateString(p.kind);
    auto text = fbb.CreateString(p.text);
    // A null offset leaves the field out of the buffer. A missing extra thus stays distinct from
    // an empty one.
    flatbuffers::Offset<flatbuffers::String> extra;
    if (p.extra) extra = fbb.CreateString(*p.extra);
    parts.push_back(wire::CreateMsgPart(fbb, kind, text, extra));
  }
  auto parts_vec = fbb.CreateVector(parts);
  return wire::CreateMessage(fbb, id, m.role, parts_vec);
}

}  // namespace

base::Result<ControlRequest> decode_request(std::span<const uint8_t> bytes) {
  flatbuffers::Verifier verifier(bytes.data(), bytes.size());
  // This has to come before GetRoot, because the generated accessors follow offsets without
  // checking them. The nullptr means that no file identifier is expected.
  if (!verifier.VerifyBuffer<wire::Request>(nullptr)) {
    return parse_failure("not a well-formed Request buffer (bounds, offsets, alignment, "
                         "NUL terminators or limits)");
  }
  const wire::Request* req = flatbuffers::GetRoot<wire::Request>(bytes.data());
  struct Field {
    const char* name;
    const flatbuffers::String* value;
  };
  const Field fields[] = {{"session_id", req->session_id()},
                          {"text", req->text()},
                          {"permission_id", req->permission_id()},
                          {"response", req->response()}};
  // All four strings are checked whatever the kind, so bad UTF-8 in a field that the kind does not
  // use still rejects the request.
  for (const Field& f : fields) {
    if (!utf8_ok(f.value)) return parse_failure(std::string(f.name) + " is not valid UTF-8");
  }

  switch (req->kind()) {
    case 1:
      return ControlRequest{request::Messages{copy(req->session_id())}};
    case 2:
      return ControlRequest{request::Send{copy(req->session_id()), copy(req->text())}};
    case 3: {
      std::string answer = copy(req->response());
      // Anything but the two known words, including an absent answer, counts as a rejection:
      // "approve" gives 0, "always" gives 2, and "reject" or "yes" gives 1.
      uint8_t decision = answer == "approve" ? 0 : answer == "always" ? 2 : 1;
      return ControlRequest{request::RespondPermission{
          copy(req->session_id()), copy(req->permission_id()), decision}};
    }
    case 4:
      return ControlRequest{request::Subscribe{copy(req->session_id())}};
    case 5:
      // The pairing proof has no field of its own and travels in the text field.
      return ControlRequest{request::Pair{copy(req->text())}};
    default:
      return ControlRequest{request::ListSessions{}};
  }
}

namespace {

// The builder grows by copying everything written so far into a fresh buffer; sizing
// it once from the reply's bound spares a large reply those copies.
size_t initial_size(const ControlResponse& reply) {
  size_t total = kMessagesReplyBaseBound;
  if (auto* s = std::get_if<response::Sessions>(&reply)) {
    for (const SessionInfo& info : s->sessions) {
      // slot, table with two doubles and its vtable, three strings
      total += 4 + 64 + string_size_bound(info.id.size()) + string_size_bound(info.title.size()) +
               string_size_bound(info.project.size());
    }
  } else if (auto* m = std::get_if<response::Messages>(&reply)) {
    for (const Message& msg : m->messages) total += message_size_bound(msg);
  } else if (auto* e = std::get_if<response::Error>(&reply)) {
    total += string_size_bound(e->text.size());
  }
  // Small replies start with at least 1024 bytes. The result is only a starting size, since the
  // builder can still grow.
  return std::max<size_t>(total, 1024);
}

}  // namespace

std::vector<uint8_t> encode_response(const ControlResponse& reply) {
  flatbuffers::FlatBufferBuilder fbb(initial_size(reply));
  flatbuffers::Offset<wire::Response> root;
  if (auto* s = std::get_if<response::Sessions>(&reply)) {
    std::vector<flatbuffers::Offset<wire::SessionInfo>> tables;
    tables.reserve(s->sessions.size());
    for (const SessionInfo& info : s->sessions) tables.push_back(build_session(fbb, info));
    auto vec = fbb.CreateVector(tables);
    // The second argument is the reply kind: 0 sessions, 1 messages, 2 ok, 3 error. A 0 passed in
    // place of an offset leaves that field absent.
    root = wire::CreateResponse(fbb, 0, vec);
  } else if (auto* m = std::get_if<response::Messages>(&reply)) {
    std::vector<flatbuffers::Offset<wire::Message>> tables;
    tables.reserve(m->messages.size());
    for (const Message& msg : m->messages) tables.push_back(build_message(fbb, msg));
    auto vec = fbb.CreateVector(tables);
    root = wire::CreateResponse(fbb, 1, 0, vec);
  } else if (std::holds_alternative<response::Ok>(reply)) {
    root = wire::CreateResponse(fbb, 2);
  } else {
    // What is left is taken to be an Error; for another alternative std::get would throw, so a new
    // reply type needs its own branch above.
    auto text = fbb.CreateString(std::get<response::Error>(reply).text);
    root = wire::CreateResponse(fbb, 3, 0, 0, text);
  }
  return finish(fbb, root.Union());
}

std::vector<uint8_t> encode_event(const Event& event) {
  flatbuffers::FlatBufferBuilder fbb;
  auto session_id = fbb.CreateString(event.session_id);
  auto text = fbb.CreateString(event.text);
  // Without a permission both offsets stay null and the fields are not written. The peer
  // recognises a permission event by their presence, so writing empty strings here would announce
  // a prompt.
  flatbuffers::Offset<flatbuffers::String> permission_id, prompt;
  if (event.permission) {
    permission_id = fbb.CreateString(event.permission->permission_id);
    prompt = fbb.CreateString(event.permission->prompt);
  }
  auto root = wire::CreateEvent(fbb, session_id, text, event.done, permission_id, prompt);
  return finish(fbb, root.Union());
}

std::vector<uint8_t> encode_event_frame(const Event& event) {
  std::vector<uint8_t> body = encode_event(event);
  const uint32_t n = static_cast<uint32_t>(body.size());
  std::vector<uint8_t> frame;
  frame.reserve(body.size() + 4);
  // Shifting sends the lowest byte first whatever the host's byte order. A body of 300 bytes,
  // 0x12C, gives 2C 01 00 00; the four length bytes are not counted.
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(n >> (8 * i)));
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

}  // namespace relay::fbs
