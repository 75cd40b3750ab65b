/*
 * Pins the relay's FlatBuffers wire format from several sides. Hand-built requests, including
 * malformed and random ones, go through decode_request, while encoded replies and events are
 * inspected slot by slot and decoded again with the peer codec. FrameReader gets framed events in
 * pieces and lengths around its cap. Last, the flatc tool reads the same bytes without the peer
 * codec, and stored golden bytes fix the exact layout, which a round trip cannot notice.
 */
#include "relay/fbs/codec.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "relay/fbs/peer.h"
#include "relay/relay_generated.h"
#include "testsupport/testsupport.h"

// POSIX leaves this declaration to the program. It passes the test's own environment on to flatc.
extern char** environ;

namespace {

using namespace relay;
using relay::fbs::peer::RawRequest;
using Bytes = std::vector<uint8_t>;

// Which vtable slots of the root table hold a value.
bool has_slot(const Bytes& buf, flatbuffers::voffset_t slot) {
  // A vtable starts with two 16-bit sizes, so field n has slot 4 + 2n. In a Response, slot 4 is
  // the kind, 6 the sessions, 8 the messages and 10 the error. A field left at its default has no
  // entry, which the generated accessors hide by returning the default.
  return flatbuffers::GetRoot<flatbuffers::Table>(buf.data())->CheckField(slot);
}

Bytes raw(RawRequest r) { return fbs::peer::encode_raw_request(r); }

// --- decode_request -------------------------------------------------------------

struct DecodeCase {
  const char* name;
  RawRequest input;
  ControlRequest expected;
};

TEST(DecodeRequest, MapsKindsAndFieldsAsSpecified) {
  // An input lists kind, session, text, permission id and answer, where {} leaves the field out
  // and "" writes an empty one. The unassigned kinds 6, 7, 9 and 255 fall back to ListSessions,
  // the request that changes nothing. Only the exact answers "approve" and "always" give 0 and 2;
  // other text, or none, gives 1, so a misspelt answer rejects.
  const DecodeCase cases[] = {
      {"empty table", {}, request::ListSessions{}},
      {"kind 7 with session", {7, "s", {}, {}, {}}, request::ListSessions{}},
      {"pair carries its proof in text", {5, "s", "ab12", {}, {}}, request::Pair{"ab12"}},
      {"pair without proof", {5, {}, {}, {}, {}}, request::Pair{""}},
      {"kind 6", {6, {}, {}, {}, {}}, request::ListSessions{}},
      {"kind 9", {9, {}, {}, {}, {}}, request::ListSessions{}},
      {"kind 255", {255, {}, {}, {}, {}}, request::ListSessions{}},
      {"explicit kind 0", {0, "s", {}, {}, {}}, request::ListSessions{}},
      {"messages without session", {1, {}, {}, {}, {}}, request::Messages{""}},
      {"send ignores permission id", {2, "s", "hi", "p", {}}, request::Send{"s", "hi"}},
      {"approve", {3, "s", {}, "p", "approve"}, request::RespondPermission{"s", "p", 0}},
      {"always", {3, "s", {}, "p", "always"}, request::RespondPermission{"s", "p", 2}},
      {"reject", {3, "s", {}, "p", "reject"}, request::RespondPermission{"s", "p", 1}},
      {"case-sensitive", {3, "s", {}, "p", "Approve"}, request::RespondPermission{"s", "p", 1}},
      {"empty answer", {3, "s", {}, "p", ""}, request::RespondPermission{"s", "p", 1}},
      {"absent answer", {3, "s", {}, "p", {}}, request::RespondPermission{"s", "p", 1}},
      {"subscribe", {4, "s", {}, {}, {}}, request::Subscribe{"s"}},
  };
  for (const DecodeCase& c : cases) {
    Bytes buf = raw(c.input);
    auto got = fbs::decode_request(buf);
    // Stops the test here on an error, because *got below needs a value.
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().chain();
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

Bytes replace_once(Bytes buf, const Bytes& from, const Bytes& to) {
  // Overwrites in place, so `from` must occur in the buffer and `to` must have the same length.
  // That keeps the offsets around it valid, and the decoder meets just the one defect.
  auto it = std::search(buf.begin(), buf.end(), from.begin(), from.end());
  EXPECT_NE(it, buf.end());
  std::copy(to.begin(), to.end(), it);
  return buf;
}

TEST(DecodeRequest, RejectsMalformedBuffersWithACause) {
  // The session "qqqq" is stored as the length word 4, four q bytes and a NUL, a run of bytes that
  // replace_once can find.
  const Bytes good = raw({1, "qqqq", {}, {}, {}});
  struct Case {
    const char* name;
    Bytes input;
  };
  const Case cases[] = {
      {"3 bytes", {4, 0, 0}},
      {"empty", {}},
      {"root offset past the end", {0xF0, 0, 0, 0, 0, 0, 0, 0}},
      {"misaligned root offset", [&] {
         // The first four bytes are the little-endian offset of the root table. Tables are aligned
         // to 4 bytes, so one more than a good offset points to a misaligned place that is still
         // inside the buffer.
         Bytes b = good;
         b[0] = static_cast<uint8_t>(b[0] + 1);
         return b;
       }()},
      {"string without NUL",
       replace_once(good, {4, 0, 0, 0, 'q', 'q', 'q', 'q', 0}, {4, 0, 0, 0, 'q', 'q', 'q', 'q', 'q'})},
      {"invalid UTF-8", raw({1, std::string("\xC3\x28"), {}, {}, {}})},
      {"invalid UTF-8 in an unused field", raw({1, "s", {}, {}, std::string("\xFF")})},
  };
  for (const Case& c : cases) {
    auto got = fbs::decode_request(c.input);
    ASSERT_FALSE(got.ok()) << c.name;
    // The outermost message is the same for every malformed input, and the specific cause sits
    // below it in the chain, hence at least two messages.
    EXPECT_EQ(got.error().outermost(), "request 파싱 실패") << c.name;
    EXPECT_GE(got.error().messages().size(), 2u) << c.name << ": the cause is attached";
  }
}

TEST(DecodeRequest, RandomAndMutatedBuffersNeverCrash) {
  // The fixed seed makes each run produce the same buffers, so a failure can be repeated.
  std::mt19937 rng(20261214);
  const Bytes seeds[] = {raw({3, "세션", "text", "perm", "always"}), raw({}),
                         raw({2, "s", std::string(300, 'x'), {}, {}})};
  size_t accepted = 0;
  for (int i = 0; i < 100000; ++i) {
    Bytes buf;
    // One buffer in four is pure noise of 0 to 63 bytes. The others start from a valid request,
    // because noise is mostly refused early and would seldom reach the deeper checks.
    if (i % 4 == 0) {
      buf.resize(rng() % 64);
      for (auto& b : buf) b = static_cast<uint8_t>(rng());
    } else {
      buf = seeds[i % 3];
      const int flips = 1 + int(rng() % 4);
      // Between one and four bytes are overwritten, possibly the same one twice or with the value
      // it already had, so some of these buffers stay valid.
      for (int k = 0; k < flips; ++k) buf[rng() % buf.size()] = static_cast<uint8_t>(rng());
      // Cuts about one mutated buffer in eight to a shorter length. This comes after the
      // overwrites because it can leave the buffer empty, and the modulo above needs a size other
      // than zero.
      if (rng() % 8 == 0) buf.resize(rng() % buf.size());
    }
    auto got = fbs::decode_request(buf);
    if (got.ok()) {
      ++accepted;
    } else {
      ASSERT_EQ(got.error().outermost(), "request 파싱 실패");
    }
  }
  // Guards the test itself: if every buffer were refused, the loop would say nothing about the
  // path on which decoding succeeds.
  EXPECT_GT(accepted, 0u);
}

TEST(DecodeRequest, PeerRequestsRoundTrip) {
  // Covers empty strings, multi-byte UTF-8, a 60000-byte text and all three decisions, which
  // travel as words and must come back as the same numbers.
  const ControlRequest cases[] = {
      request::ListSessions{},
      request::Messages{"claude:abc"},
      request::Messages{""},
      request::Send{"s", "안녕하세요, 한국어 프롬프트"},
      request::Send{"s", ""},
      request::Send{"s", std::string(60000, 'z')},
      request::RespondPermission{"s", "p1", 0},
      request::RespondPermission{"s", "p2", 1},
      request::RespondPermission{"s", "p3", 2},
      request::Subscribe{"세션"},
  };
  for (const ControlRequest& r : cases) {
    auto got = fbs::decode_request(fbs::peer::encode_request(r));
    ASSERT_TRUE(got.ok()) << got.error().chain();
    EXPECT_EQ(*got, r);
  }
}

// --- encoders -------------------------------------------------------------------

namespace wire = ::brackwin::relay::fbs;

TEST(EncodeResponse, WritesPresentButEmptyFieldsAndOmitsDefaults) {
  {
    Bytes b = fbs::encode_response(response::Sessions{});
    // Sessions is kind 0, the default, so the kind is not written, yet kind() below still reads 0.
    // The empty list is written, which lets a peer tell "no sessions" from a reply of another
    // sort.
    EXPECT_FALSE(has_slot(b, 4));
    EXPECT_TRUE(has_slot(b, 6));
    EXPECT_FALSE(has_slot(b, 8));
    EXPECT_FALSE(has_slot(b, 10));
    auto* r = flatbuffers::GetRoot<wire::Response>(b.data());
    EXPECT_EQ(r->kind(), 0);
    EXPECT_EQ(r->sessions()->size(), 0u);
  }
  {
    Bytes b = fbs::encode_response(response::Messages{});
    EXPECT_EQ(flatbuffers::GetRoot<wire::Response>(b.data())->kind(), 1);
    EXPECT_TRUE(has_slot(b, 8));
    EXPECT_FALSE(has_slot(b, 6));
  }
  {
    Bytes b = fbs::encode_response(response::Ok{});
    EXPECT_EQ(flatbuffers::GetRoot<wire::Response>(b.data())->kind(), 2);
    // Ok consists of its kind alone; none of the payload fields may appear.
    for (flatbuffers::voffset_t slot : {6, 8, 10}) EXPECT_FALSE(has_slot(b, slot)) << slot;
  }
  {
    Bytes b = fbs::encode_response(response::Error{""});
    auto* r = flatbuffers::GetRoot<wire::Response>(b.data());
    EXPECT_EQ(r->kind(), 3);
    // The field must be there even for an empty text; a null pointer here would mean it was left
    // out.
    ASSERT_NE(r->error(), nullptr);
    EXPECT_EQ(r->error()->size(), 0u);
  }
}

const flatbuffers::Table* as_table(const void* t) {
  // Generated table types inherit privately from flatbuffers::Table, so CheckField cannot be
  // called on them directly.
  return reinterpret_cast<const flatbuffers::Table*>(t);
}

TEST(EncodeResponse, NestedTablesFollowTheFieldRules) {
  {
    Bytes b = fbs::encode_response(response::Sessions{{SessionInfo{"a", "", "", 0.0, 0.0}}});
    auto* s = flatbuffers::GetRoot<wire::Response>(b.data())->sessions()->Get(0);
    // Slots 10 and 12 of a session are its two times. At 0.0 they equal the default and are
    // dropped, whereas strings are written even when empty.
    EXPECT_FALSE(as_table(s)->CheckField(10));
    EXPECT_FALSE(as_table(s)->CheckField(12));
    EXPECT_TRUE(as_table(s)->CheckField(6)) << "an empty title is still written";
  }
  {
    // The two parts differ in `extra`: nullopt must leave slot 8 out, while "" must write an empty
    // string. The two messages differ in role, of which only 1 is written.
    Message m{"0", 0, {MsgPart{"text", "hi", std::nullopt}, MsgPart{"tool", "", ""}}};
    Message empty{"1", 1, {}};
    Bytes b = fbs::encode_response(response::Messages{{m, empty}});
    auto* msgs = flatbuffers::GetRoot<wire::Response>(b.data())->messages();
    EXPECT_FALSE(as_table(msgs->Get(0))->CheckField(6)) << "role 0 is not written";
    EXPECT_TRUE(as_table(msgs->Get(1))->CheckField(6));
    ASSERT_NE(msgs->Get(1)->parts(), nullptr) << "an empty parts vector is written";
    EXPECT_EQ(msgs->Get(1)->parts()->size(), 0u);
    auto* parts = msgs->Get(0)->parts();
    EXPECT_FALSE(as_table(parts->Get(0))->CheckField(8));
    ASSERT_TRUE(as_table(parts->Get(1))->CheckField(8));
    EXPECT_EQ(parts->Get(1)->extra()->size(), 0u);
  }
}

TEST(EncodeEvent, WritesOnlyWhatTheEventCarries) {
  struct Case {
    const char* name;
    Event event;
    std::vector<flatbuffers::voffset_t> present;
    std::vector<flatbuffers::voffset_t> absent;
  };
  // Slot 6 is the text, present even when empty. Slot 8 is the end-of-turn flag, written only when
  // true, and slots 10 and 12 hold the permission's two strings, which appear together or not at
  // all.
  const Case cases[] = {
      {"delta", Event{"s", "hello", std::nullopt, false}, {4, 6}, {8, 10, 12}},
      {"end of turn", Event{"s", "", std::nullopt, true}, {4, 6, 8}, {10, 12}},
      {"permission", Event{"s", "", Permission{"p", "Run rm?"}, false}, {4, 6, 10, 12}, {8}},
  };
  for (const Case& c : cases) {
    Bytes b = fbs::encode_event(c.event);
    for (auto slot : c.present) EXPECT_TRUE(has_slot(b, slot)) << c.name << " slot " << slot;
    for (auto slot : c.absent) EXPECT_FALSE(has_slot(b, slot)) << c.name << " slot " << slot;
    // Decoding as well shows that the omitted slots come back as the values the event had.
    auto back = fbs::peer::decode_event(b);
    ASSERT_TRUE(back.ok()) << back.error().chain();
    EXPECT_EQ(*back, c.event) << c.name;
  }
}

TEST(EncodeEventFrame, PrefixesTheBodyWithItsLittleEndianLength) {
  Event e{"세션", std::string(300, 'd'), std::nullopt, false};
  Bytes body = fbs::encode_event(e);
  Bytes frame = fbs::encode_event_frame(e);
  ASSERT_EQ(frame.size(), body.size() + 4);
  // Lowest byte first: a body of 336 bytes, 0x150, is announced as 50 01 00 00. The length counts
  // the body only, not these four bytes.
  const uint32_t n = uint32_t(frame[0]) | uint32_t(frame[1]) << 8 | uint32_t(frame[2]) << 16 |
                     uint32_t(frame[3]) << 24;
  EXPECT_EQ(n, body.size());
  EXPECT_TRUE(std::equal(body.begin(), body.end(), frame.begin() + 4));
}

TEST(Codec, RepliesAndEventsRoundTrip) {
  // Includes an absent and an empty `extra`, a message without parts and a time with a fraction,
  // values that a careless encoder would merge or round.
  const ControlResponse replies[] = {
      response::Sessions{},
      response::Sessions{{SessionInfo{"claude:a", "제목", "/home/u/p", 1700000000123.0, 1700000000456.5},
                          SessionInfo{"codex:b", "", "", 0.0, 0.0}}},
      response::Messages{},
      response::Messages{{Message{"0", 0, {MsgPart{"text", "질문", std::nullopt}}},
                          Message{"1", 1, {MsgPart{"text", "", ""}, MsgPart{"tool", "x", "{}"}}},
                          Message{"2", 1, {}}}},
      response::Ok{},
      response::Error{""},
      response::Error{"세션을 찾을 수 없음"},
  };
  for (const ControlResponse& r : replies) {
    auto back = fbs::peer::decode_response(fbs::encode_response(r));
    ASSERT_TRUE(back.ok()) << back.error().chain();
    EXPECT_EQ(*back, r);
  }
}

TEST(FrameReader, YieldsWholeFramesFromByteByByteInput) {
  const Event events[] = {Event{"s", "one", std::nullopt, false},
                          Event{"s", "", Permission{"p", "허용?"}, false},
                          Event{"s", "", std::nullopt, true}};
  Bytes stream;
  for (const Event& e : events) {
    Bytes f = fbs::encode_event_frame(e);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  // One reader takes the whole stream, so bytes left from one frame must not disturb the next.
  fbs::peer::FrameReader reader;
  std::vector<Event> got;
  for (uint8_t byte : stream) {
    reader.feed(std::span<const uint8_t>(&byte, 1));
    // Asked after every byte. An incomplete frame is a success without a value, not an error, and
    // one byte can complete at most one frame, so a single call per byte is enough.
    auto next = reader.next();
    ASSERT_TRUE(next.ok());
    if (*next) {
      auto e = fbs::peer::decode_event(**next);
      ASSERT_TRUE(e.ok()) << e.error().chain();
      got.push_back(*e);
    }
  }
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(got[i], events[i]);

  // With a cap of 16, an announced length of 17 fails although no body byte has been fed.
  fbs::peer::FrameReader capped(16);
  const Bytes too_long = {17, 0, 0, 0};
  capped.feed(too_long);
  EXPECT_FALSE(capped.next().ok());
}

TEST(FrameReader, TheDefaultCapIsSixteenMebibytesAnnouncedLengthsAboveFailAtOnce) {
  ASSERT_EQ(fbs::peer::kDefaultFrameCap, size_t{16} << 20);
  auto length = [](size_t n) {
    // Writes n lowest byte first, as the encoder does. The cap plus one, 0x01000001, becomes 01 00
    // 00 01.
    return Bytes{uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  };
  // One past the cap fails on its four length bytes alone, before any body arrives.
  fbs::peer::FrameReader over;
  over.feed(length(fbs::peer::kDefaultFrameCap + 1));
  auto refused = over.next();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().outermost(), "event frame of 16777217 bytes is above the limit of 16777216");
  fbs::peer::FrameReader huge;
  // The largest length four bytes can hold. Adding the 4 length bytes to it in 32 bits would wrap
  // round to 3, so this also guards the cap check against overflow.
  huge.feed(length(0xffffffffu));
  EXPECT_FALSE(huge.next().ok());
  // Exactly the cap is a frame: incomplete until its last byte, then whole.
  fbs::peer::FrameReader at_cap;
  at_cap.feed(length(fbs::peer::kDefaultFrameCap));
  const Bytes body(fbs::peer::kDefaultFrameCap, 0x5a);
  at_cap.feed(std::span<const uint8_t>(body.data(), body.size() - 1));
  auto waiting = at_cap.next();
  ASSERT_TRUE(waiting.ok());
  // One byte short, the reader must report that it is waiting, not fail or hand out a partial
  // body.
  EXPECT_FALSE(waiting->has_value());
  at_cap.feed(std::span<const uint8_t>(body.data() + body.size() - 1, 1));
  auto whole = at_cap.next();
  ASSERT_TRUE(whole.ok());
  ASSERT_TRUE(whole->has_value());
  EXPECT_TRUE(**whole == body);
}

// --- an independent reader ------------------------------------------------------

std::string flatc_json(const testsupport::TempDir& dir, const Bytes& buf, const char* root) {
  // flatc names its output after the input file, so buf.bin in this directory becomes the buf.json
  // read at the end. The buffers carry no file identifier, which is why --raw-binary is passed,
  // and the schema must stand before "--" with the binary after it.
  testsupport::write_file(dir / "buf.bin", std::string(buf.begin(), buf.end()));
  std::string root_type = std::string("brackwin.relay.fbs.") + root;
  std::string out = (dir.path()).string();
  std::string bin = (dir / "buf.bin").string();
  std::vector<std::string> args = {RELAY_FLATC,   "--json",     "--strict-json", "--raw-binary",
                                   "--root-type", root_type,    "-o",            out,
                                   RELAY_FBS_SCHEMA, "--",      bin};
  // These pointers lead into the strings of `args`, which must stay alive and unchanged until the
  // spawn. The list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, RELAY_FLATC, nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  // Waits for flatc to exit, since the JSON is complete only then.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return testsupport::read_file(dir / "buf.json");
}

TEST(Codec, FlatcReadsPresentEmptyAndAbsentFieldsTheSameWay) {
  testsupport::TempDir dir;
  {
    std::string j = flatc_json(dir, fbs::encode_response(response::Sessions{}), "Response");
    // flatc prints just the fields present in the buffer, so a name missing from the JSON means
    // the field was not written. The quotes in the searched text come from --strict-json.
    EXPECT_NE(j.find("\"sessions\": ["), std::string::npos) << j;
    EXPECT_EQ(j.find("\"kind\""), std::string::npos) << j;
    EXPECT_EQ(j.find("\"messages\""), std::string::npos) << j;
    EXPECT_EQ(j.find("\"error\""), std::string::npos) << j;
  }
  {
    std::string j = flatc_json(dir, fbs::encode_response(response::Error{""}), "Response");
    EXPECT_NE(j.find("\"kind\": 3"), std::string::npos) << j;
    EXPECT_NE(j.find("\"error\": \"\""), std::string::npos) << j;
  }
  {
    std::string j = flatc_json(dir, fbs::encode_event(Event{"s", "", std::nullopt, true}), "Event");
    EXPECT_NE(j.find("\"text\": \"\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"done\": true"), std::string::npos) << j;
    EXPECT_EQ(j.find("\"prompt\""), std::string::npos) << j;
  }
  {
    Message m{"0", 0, {MsgPart{"text", "a", std::nullopt}, MsgPart{"text", "b", ""}}};
    std::string j = flatc_json(dir, fbs::encode_response(response::Messages{{m}}), "Response");
    EXPECT_EQ(j.find("\"role\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"extra\": \"\""), std::string::npos) << j;
    // The first and the last occurrence are at the same position, so the name occurs once, for the
    // part with the empty string.
    EXPECT_EQ(j.find("\"extra\""), j.rfind("\"extra\"")) << "only one part has extra: " << j;
  }
}

}  // namespace

// --- golden bytes ---------------------------------------------------------------
// Reviewed by hand against the wire rules; a change here means peers see other bytes.

namespace {

Bytes from_hex(const std::string& text) {
  Bytes out;
  // Reads byte values separated by spaces or line breaks: "0a ff" gives 10 and 255.
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

Bytes golden(const char* name) {
  return from_hex(testsupport::read_file(testsupport::source_dir() / "relay/tests/fixtures" /
                                         (std::string("golden_") + name + ".hex")));
}

TEST(Codec, BuildOrderMatchesTheGoldenBytes) {
  // The order in which strings and tables are built decides where they lie in the buffer. Building
  // them in another order would still pass the round trips but fail here.
  EXPECT_EQ(fbs::encode_response(response::Sessions{
                {SessionInfo{"a", "T", "/p", 1.0, 2.0}, SessionInfo{"b", "", "", 0.0, 0.0}}}),
            golden("sessions"));
  EXPECT_EQ(fbs::encode_response(response::Messages{
                {Message{"0", 1, {MsgPart{"text", "hi", std::nullopt}, MsgPart{"tool", "x", ""}}}}}),
            golden("messages"));
  EXPECT_EQ(fbs::encode_event(Event{"s", "", Permission{"p", "ok?"}, false}), golden("event"));
}

}  // namespace
