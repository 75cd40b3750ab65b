/*
 * Builds requests and reads back replies and events, the reverse of codec.cpp. encode_request only
 * fills a RawRequest and leaves the writing to encode_raw_request, so ordinary and deliberately
 * odd requests share one path. The decoders verify the buffer, check and copy its strings, and
 * return records that no longer refer to the input. FrameReader is the one part with state: feed
 * appends stream bytes, and next takes off one body at a time, in the form that decode_event
 * reads.
 */
#include "relay/fbs/peer.h"

#include <string_view>

#include "relay/fbs/detail/utf8.h"
#include "relay/relay_generated.h"

namespace relay::fbs::peer {

namespace wire = ::brackwin::relay::fbs;

namespace {

std::vector<uint8_t> finish(flatbuffers::FlatBufferBuilder& fbb,
                            flatbuffers::Offset<void> root) {
  fbb.Finish(root);
  return std::vector<uint8_t>(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

bool utf8_ok(const flatbuffers::String* s) {
  return s == nullptr || detail::valid_utf8(std::string_view(s->data(), s->size()));
}

std::string copy(const flatbuffers::String* s) {
  return s ? std::string(s->data(), s->size()) : std::string();
}

base::Error bad(const char* what, std::string cause) {
  return base::Error(std::move(cause), base::ErrorKind::InvalidData).context(what);
}

}  // namespace

std::vector<uint8_t> encode_raw_request(const RawRequest& r) {
  flatbuffers::FlatBufferBuilder fbb;
  // An unset string gives a null offset and the field is left out, while a set but empty string is
  // still written.
  auto str = [&](const std::optional<std::string>& s) {
    return s ? fbb.CreateString(*s) : flatbuffers::Offset<flatbuffers::String>();
  };
  // The strings come before the RequestBuilder because it opens a table, and nothing else may be
  // created until that table is finished.
  auto session_id = str(r.session_id);
  auto text = str(r.text);
  auto permission_id = str(r.permission_id);
  auto response = str(r.response);
  wire::RequestBuilder b(fbb);
  b.add_response(response);
  b.add_permission_id(permission_id);
  b.add_text(text);
  b.add_session_id(session_id);
  // Written even when 0, so that an explicit kind 0 can be sent on purpose.
  if (r.kind) {
    // AddElement normally drops a value equal to the default given as its last argument, here 0.
    // Forcing defaults is limited to this one field.
    fbb.ForceDefaults(true);
    fbb.AddElement<uint8_t>(wire::Request::VT_KIND, *r.kind, 0);
    fbb.ForceDefaults(false);
  }
  return finish(fbb, b.Finish().Union());
}

std::vector<uint8_t> encode_request(const ControlRequest& request) {
  // A ListSessions request matches no branch and leaves everything unset; the decoder reads the
  // absent kind as 0.
  RawRequest raw;
  if (auto* m = std::get_if<request::Messages>(&request)) {
    raw.kind = 1;
    raw.session_id = m->session_id;
  } else if (auto* s = std::get_if<request::Send>(&request)) {
    raw.kind = 2;
    raw.session_id = s->session_id;
    raw.text = s->text;
  } else if (auto* p = std::get_if<request::RespondPermission>(&request)) {
    raw.kind = 3;
    raw.session_id = p->session_id;
    raw.permission_id = p->permission_id;
    // Decisions outside 0 to 2 also become "reject", so a 7 sent this way is decoded as 1 on the
    // other side.
    raw.response = p->decision == 0 ? "approve" : p->decision == 2 ? "always" : "reject";
  } else if (auto* sub = std::get_if<request::Subscribe>(&request)) {
    raw.kind = 4;
    raw.session_id = sub->session_id;
  } else if (auto* pair = std::get_if<request::Pair>(&request)) {
    raw.kind = 5;
    raw.text = pair->proof;
  }
  return encode_raw_request(raw);
}

base::Result<ControlResponse> decode_response(std::span<const uint8_t> bytes) {
  constexpr const char* what = "response 파싱 실패";
  flatbuffers::Verifier verifier(bytes.data(), bytes.size());
  if (!verifier.VerifyBuffer<wire::Response>(nullptr)) {
    return bad(what, "not a well-formed Response buffer");
  }
  const wire::Response* r = flatbuffers::GetRoot<wire::Response>(bytes.data());
  switch (r->kind()) {
    case 0: {
      response::Sessions out;
      // An absent vector reads as an empty list, not as an error.
      if (r->sessions()) {
        for (const wire::SessionInfo* s : *r->sessions()) {
          // The first bad text rejects the whole reply, and the sessions gathered so far are
          // dropped.
          if (!utf8_ok(s->id()) || !utf8_ok(s->title()) || !utf8_ok(s->project())) {
            return bad(what, "a session text is not valid UTF-8");
          }
          out.sessions.push_back(SessionInfo{copy(s->id()), copy(s->title()), copy(s->project()),
                                             s->time_ms(), s->updated_ms()});
        }
      }
      return ControlResponse{std::move(out)};
    }
    case 1: {
      response::Messages out;
      if (r->messages()) {
        for (const wire::Message* m : *r->messages()) {
          if (!utf8_ok(m->id())) return bad(what, "a message id is not valid UTF-8");
          Message msg{copy(m->id()), m->role(), {}};
          if (m->parts()) {
            for (const wire::MsgPart* p : *m->parts()) {
              if (!utf8_ok(p->kind()) || !utf8_ok(p->text()) || !utf8_ok(p->extra())) {
                return bad(what, "a message part is not valid UTF-8");
              }
              MsgPart part{copy(p->kind()), copy(p->text()), std::nullopt};
              // Only a present field sets extra, so an empty string survives the trip as an empty
              // string and not as nullopt.
              if (p->extra()) part.extra = copy(p->extra());
              msg.parts.push_back(std::move(part));
            }
          }
          out.messages.push_back(std::move(msg));
        }
      }
      return ControlResponse{std::move(out)};
    }
    case 2:
      return ControlResponse{response::Ok{}};
    case 3:
      if (!utf8_ok(r->error())) return bad(what, "the error text is not valid UTF-8");
      return ControlResponse{response::Error{copy(r->error())}};
    // Unlike the request decoder, which falls back to ListSessions, an unknown kind is an error
    // here.
    default:
      return bad(what, "unknown response kind " + std::to_string(r->kind()));
  }
}

base::Result<Event> decode_event(std::span<const uint8_t> bytes) {
  constexpr const char* what = "event 파싱 실패";
  flatbuffers::Verifier verifier(bytes.data(), bytes.size());
  if (!verifier.VerifyBuffer<wire::Event>(nullptr)) {
    return bad(what, "not a well-formed Event buffer");
  }
  const wire::Event* e = flatbuffers::GetRoot<wire::Event>(bytes.data());
  for (const flatbuffers::String* s : {e->session_id(), e->text(), e->permission_id(), e->prompt()}) {
    if (!utf8_ok(s)) return bad(what, "an event text is not valid UTF-8");
  }
  Event out{copy(e->session_id()), copy(e->text()), std::nullopt, e->done()};
  // One of the two fields is enough to make a permission; the other then reads as empty.
  if (e->permission_id() || e->prompt()) {
    out.permission = Permission{copy(e->permission_id()), copy(e->prompt())};
  }
  return out;
}

void FrameReader::feed(std::span<const uint8_t> bytes) {
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  // Bytes before start_ have already been handed out. They stay in the buffer until everything is
  // consumed, which avoids shifting the rest after each frame.
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

base::Result<std::optional<std::vector<uint8_t>>> FrameReader::next() {
  const size_t avail = buffer_.size() - start_;
  if (avail < 4) return std::optional<std::vector<uint8_t>>();
  const uint8_t* p = buffer_.data() + start_;
  // The length arrives lowest byte first: 2C 01 00 00 gives 44 + 1 * 256 = 300. Widening each byte
  // before the shift keeps the top one out of an int's sign bit.
  const size_t n = size_t(p[0]) | size_t(p[1]) << 8 | size_t(p[2]) << 16 | size_t(p[3]) << 24;
  // The cap is tested before the body is awaited, so an oversized frame is refused on its length
  // alone. start_ does not move, so later calls report the same error.
  if (n > cap_) {
    return base::Error("event frame of " + std::to_string(n) + " bytes is above the limit of " +
                           std::to_string(cap_),
                       base::ErrorKind::InvalidData);
  }
  // At least four bytes are known to be there, so the subtraction cannot wrap. Nothing is
  // consumed, and the next call reads the same length again.
  if (avail - 4 < n) return std::optional<std::vector<uint8_t>>();
  std::vector<uint8_t> body(p + 4, p + 4 + n);
  // With bodies of 10 and 20 bytes buffered, 38 bytes in all, the first call moves start_ to 14
  // and the second to 38, which empties the buffer.
  start_ += 4 + n;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return std::optional<std::vector<uint8_t>>(std::move(body));
}

}  // namespace relay::fbs::peer
