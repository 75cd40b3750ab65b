#include "terminal/vt_parser.h"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace terminal {

namespace {

using State = VtParser::State;

enum Action : uint8_t {
  kUnset,    // never in the finished table
  kNone,     // only the transition
  kIgnore,   // the byte is dropped
  kPrint,
  kExecute,
  kCollect,  // an intermediate byte
  kLeader,   // a private marker "<=>?" at the start of the parameters
  kParam,
  kEscDispatch,
  kCsiDispatch,
  kPut,      // a byte of an OSC or DCS string
};

// The next state in the low four bits; kStay keeps the state without leaving it (a
// transition to the same state runs its exit and entry actions).
constexpr uint8_t kStay = 15;

struct Table {
  std::array<std::array<uint8_t, 256>, VtParser::kStates> entries{};

  constexpr void set(State s, int from, int to, Action action, uint8_t next = kStay) {
    for (int b = from; b <= to; ++b) entries[size_t(s)][size_t(b)] = uint8_t(action << 4 | next);
  }
  constexpr void set(State s, int from, int to, Action action, State next) { set(s, from, to, action, uint8_t(next)); }

  // C0 controls but CAN, SUB and ESC, which every state handles alike.
  constexpr void c0(State s, Action action) {
    set(s, 0x00, 0x17, action);
    set(s, 0x19, 0x19, action);
    set(s, 0x1C, 0x1F, action);
  }
};

constexpr Table build_table() {
  Table t;
  for (int i = 0; i < VtParser::kStates; ++i) {
    const State s = State(i);
    const bool string_state = s == State::OscString || s == State::DcsPassthrough || s == State::SosPmApcString ||
                              s == State::DcsIgnore;
    // Bytes at and above 0x80 outside the ground state: inside strings they are UTF-8
    // text; inside a sequence header they mean nothing (the ground state decodes them
    // as UTF-8 before the table is asked).
    t.set(s, 0x80, 0xFF, string_state && s != State::DcsIgnore && s != State::SosPmApcString ? kPut : kIgnore);
    // Anywhere.
    t.set(s, 0x18, 0x18, kExecute, State::Ground);
    t.set(s, 0x1A, 0x1A, kExecute, State::Ground);
    t.set(s, 0x1B, 0x1B, kNone, State::Escape);
    if (!string_state) {
      // C1 controls: decoded from UTF-8 in the ground state (U+0080..U+009F) or met as
      // raw bytes inside a sequence header.
      t.set(s, 0x80, 0x8F, kExecute, State::Ground);
      t.set(s, 0x91, 0x97, kExecute, State::Ground);
      t.set(s, 0x99, 0x9A, kExecute, State::Ground);
      t.set(s, 0x90, 0x90, kNone, State::DcsEntry);
      t.set(s, 0x9B, 0x9B, kNone, State::CsiEntry);
      t.set(s, 0x9C, 0x9C, kNone, State::Ground);
      t.set(s, 0x9D, 0x9D, kNone, State::OscString);
      t.set(s, 0x98, 0x98, kNone, State::SosPmApcString);
      t.set(s, 0x9E, 0x9F, kNone, State::SosPmApcString);
    }
  }

  t.c0(State::Ground, kExecute);
  t.set(State::Ground, 0x20, 0x7E, kPrint);
  t.set(State::Ground, 0x7F, 0x7F, kIgnore);

  t.c0(State::Escape, kExecute);
  t.set(State::Escape, 0x20, 0x2F, kCollect, State::EscapeIntermediate);
  t.set(State::Escape, 0x30, 0x7E, kEscDispatch, State::Ground);
  t.set(State::Escape, 0x50, 0x50, kNone, State::DcsEntry);
  t.set(State::Escape, 0x58, 0x58, kNone, State::SosPmApcString);
  t.set(State::Escape, 0x5E, 0x5F, kNone, State::SosPmApcString);
  t.set(State::Escape, 0x5B, 0x5B, kNone, State::CsiEntry);
  t.set(State::Escape, 0x5D, 0x5D, kNone, State::OscString);
  t.set(State::Escape, 0x7F, 0x7F, kIgnore);

  t.c0(State::EscapeIntermediate, kExecute);
  t.set(State::EscapeIntermediate, 0x20, 0x2F, kCollect);
  t.set(State::EscapeIntermediate, 0x30, 0x7E, kEscDispatch, State::Ground);
  t.set(State::EscapeIntermediate, 0x7F, 0x7F, kIgnore);

  t.c0(State::CsiEntry, kExecute);
  t.set(State::CsiEntry, 0x20, 0x2F, kCollect, State::CsiIntermediate);
  t.set(State::CsiEntry, 0x30, 0x3B, kParam, State::CsiParam);  // ':' too: sub-parameters
  t.set(State::CsiEntry, 0x3C, 0x3F, kLeader, State::CsiParam);
  t.set(State::CsiEntry, 0x40, 0x7E, kCsiDispatch, State::Ground);
  t.set(State::CsiEntry, 0x7F, 0x7F, kIgnore);

  t.c0(State::CsiParam, kExecute);
  t.set(State::CsiParam, 0x20, 0x2F, kCollect, State::CsiIntermediate);
  t.set(State::CsiParam, 0x30, 0x3B, kParam);
  t.set(State::CsiParam, 0x3C, 0x3F, kNone, State::CsiIgnore);
  t.set(State::CsiParam, 0x40, 0x7E, kCsiDispatch, State::Ground);
  t.set(State::CsiParam, 0x7F, 0x7F, kIgnore);

  t.c0(State::CsiIntermediate, kExecute);
  t.set(State::CsiIntermediate, 0x20, 0x2F, kCollect);
  t.set(State::CsiIntermediate, 0x30, 0x3F, kNone, State::CsiIgnore);
  t.set(State::CsiIntermediate, 0x40, 0x7E, kCsiDispatch, State::Ground);
  t.set(State::CsiIntermediate, 0x7F, 0x7F, kIgnore);

  t.c0(State::CsiIgnore, kExecute);
  t.set(State::CsiIgnore, 0x20, 0x3F, kIgnore);
  t.set(State::CsiIgnore, 0x40, 0x7E, kNone, State::Ground);
  t.set(State::CsiIgnore, 0x7F, 0x7F, kIgnore);

  t.c0(State::DcsEntry, kIgnore);
  t.set(State::DcsEntry, 0x20, 0x2F, kCollect, State::DcsIntermediate);
  t.set(State::DcsEntry, 0x30, 0x3B, kParam, State::DcsParam);
  t.set(State::DcsEntry, 0x3C, 0x3F, kLeader, State::DcsParam);
  t.set(State::DcsEntry, 0x40, 0x7E, kNone, State::DcsPassthrough);
  t.set(State::DcsEntry, 0x7F, 0x7F, kIgnore);

  t.c0(State::DcsParam, kIgnore);
  t.set(State::DcsParam, 0x20, 0x2F, kCollect, State::DcsIntermediate);
  t.set(State::DcsParam, 0x30, 0x3B, kParam);
  t.set(State::DcsParam, 0x3C, 0x3F, kNone, State::DcsIgnore);
  t.set(State::DcsParam, 0x40, 0x7E, kNone, State::DcsPassthrough);
  t.set(State::DcsParam, 0x7F, 0x7F, kIgnore);

  t.c0(State::DcsIntermediate, kIgnore);
  t.set(State::DcsIntermediate, 0x20, 0x2F, kCollect);
  t.set(State::DcsIntermediate, 0x30, 0x3F, kNone, State::DcsIgnore);
  t.set(State::DcsIntermediate, 0x40, 0x7E, kNone, State::DcsPassthrough);
  t.set(State::DcsIntermediate, 0x7F, 0x7F, kIgnore);

  t.c0(State::DcsPassthrough, kPut);
  t.set(State::DcsPassthrough, 0x20, 0x7E, kPut);
  t.set(State::DcsPassthrough, 0x7F, 0x7F, kIgnore);

  t.c0(State::DcsIgnore, kIgnore);
  t.set(State::DcsIgnore, 0x20, 0x7F, kIgnore);

  t.c0(State::OscString, kIgnore);
  t.set(State::OscString, 0x07, 0x07, kNone, State::Ground);  // BEL ends it, as xterm has it
  t.set(State::OscString, 0x20, 0x7F, kPut);

  t.c0(State::SosPmApcString, kIgnore);
  t.set(State::SosPmApcString, 0x20, 0x7F, kIgnore);
  return t;
}

constexpr Table kTable = build_table();

// Every state has every byte defined.
constexpr bool table_is_complete() {
  for (const auto& row : kTable.entries) {
    for (uint8_t e : row) {
      if (e == 0) return false;
    }
  }
  return true;
}
static_assert(table_is_complete());

bool printable(uint8_t b) { return b >= 0x20 && b < 0x7F; }

// The end of the run of printable ASCII that starts at `p`.
const uint8_t* scan_printable(const uint8_t* p, const uint8_t* end) {
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8(0x1F);
  const __m128i high = _mm_set1_epi8(0x7F);
  while (end - p >= 16) {
    // Signed compares: bytes from 0x80 up are negative, so they fail "> 0x1F".
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, low), _mm_cmplt_epi8(v, high));
    const unsigned mask = unsigned(_mm_movemask_epi8(ok));
    if (mask != 0xFFFF) return p + __builtin_ctz(~mask);
    p += 16;
  }
#endif
  while (p < end && printable(*p)) ++p;
  return p;
}

}  // namespace

void VtParser::reset() {
  state_ = State::Ground;
  utf8_need_ = 0;
  after_c2_ = false;
  clear();
  string_.clear();
}

void VtParser::clear() {
  params_.count = 0;
  params_.more = 0;
  params_full_ = false;
  leader_ = 0;
  intermediates_ = 0;
  intermediate_count_ = 0;
}

void VtParser::feed(std::string_view bytes, VtHandler& handler) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    if (state_ == State::Ground && utf8_need_ == 0) {
      const uint8_t* run_end = scan_printable(p, end);
      if (run_end != p) {
        handler.print_ascii(reinterpret_cast<const char*>(p), size_t(run_end - p));
        p = run_end;
        continue;
      }
    }
    const uint8_t byte = *p++;
    if (state_ == State::Ground && (byte >= 0x80 || utf8_need_ > 0)) {
      decode_utf8(byte, handler);
    } else {
      run_slow(byte, handler);
    }
  }
}

void VtParser::flush_utf8(VtHandler& handler) {
  utf8_need_ = 0;
  handler.print(U'\uFFFD');
}

void VtParser::decode_utf8(uint8_t byte, VtHandler& handler) {
  if (utf8_need_ > 0) {
    if (byte < utf8_lo_ || byte > utf8_hi_) {
      // The sequence so far is one maximal invalid subpart; the byte starts anew.
      flush_utf8(handler);
      if (byte < 0x80) {
        run_slow(byte, handler);
        return;
      }
    } else {
      utf8_cp_ = (utf8_cp_ << 6) | (byte & 0x3Fu);
      utf8_lo_ = 0x80;
      utf8_hi_ = 0xBF;
      if (--utf8_need_ > 0) return;
      if (utf8_cp_ < 0xA0) {
        run_slow(uint8_t(utf8_cp_), handler);  // a C1 control written as UTF-8
      } else {
        handler.print(char32_t(utf8_cp_));
      }
      return;
    }
  }
  utf8_lo_ = 0x80;
  utf8_hi_ = 0xBF;
  if (byte >= 0xC2 && byte <= 0xDF) {
    utf8_cp_ = byte & 0x1Fu;
    utf8_need_ = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    utf8_cp_ = byte & 0x0Fu;
    utf8_need_ = 2;
    if (byte == 0xE0) utf8_lo_ = 0xA0;  // no overlong forms
    if (byte == 0xED) utf8_hi_ = 0x9F;  // no surrogates
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    utf8_cp_ = byte & 0x07u;
    utf8_need_ = 3;
    if (byte == 0xF0) utf8_lo_ = 0x90;
    if (byte == 0xF4) utf8_hi_ = 0x8F;  // nothing above U+10FFFF
  } else {
    handler.print(U'\uFFFD');  // a stray continuation byte or a byte never used
  }
}

void VtParser::param(uint8_t byte) {
  if (params_.count == 0) {
    params_.count = 1;
    params_.values[0] = VtParams::kAbsent;
  }
  const int i = params_.count - 1;
  if (byte >= '0' && byte <= '9') {
    if (params_full_) return;  // past the last parameter kept
    int32_t v = params_.values[i] == VtParams::kAbsent ? 0 : params_.values[i];
    v = v * 10 + (byte - '0');
    params_.values[i] = v > VtParams::kMaxParamValue ? VtParams::kMaxParamValue : v;
    return;
  }
  if (byte == ':' && !params_full_) params_.more |= 1u << i;
  if (params_.count < VtParams::kMaxParams) {
    params_.values[params_.count++] = VtParams::kAbsent;
  } else {
    params_full_ = true;
  }
}

void VtParser::collect(uint8_t byte) {
  if (intermediate_count_ < 4) intermediates_ |= uint32_t(byte) << (8 * intermediate_count_);
  ++intermediate_count_;
}

bool VtParser::in_string() const {
  return state_ == State::OscString || state_ == State::DcsPassthrough || state_ == State::DcsIgnore ||
         state_ == State::SosPmApcString;
}

void VtParser::run_slow(uint8_t byte, VtHandler& handler) {
  if (in_string()) {
    // Strings carry UTF-8, so a raw 0x9C is text; ST as UTF-8 (C2 9C) ends them.
    if (byte == 0x9C && after_c2_) {
      if (!string_.empty() && string_.back() == '\xC2') string_.pop_back();
      after_c2_ = false;
      transition(State::Ground, byte, handler);
      return;
    }
    after_c2_ = byte == 0xC2;
  }
  const uint8_t entry = kTable.entries[size_t(state_)][byte];
  const auto action = Action(entry >> 4);
  const uint8_t next = entry & 0x0F;
  switch (action) {
    case kUnset:
    case kNone:
    case kIgnore: break;
    case kPrint: {
      const char c = char(byte);
      handler.print_ascii(&c, 1);
      break;
    }
    case kExecute: handler.execute(byte); break;
    case kCollect: collect(byte); break;
    case kLeader: leader_ = byte; break;
    case kParam: param(byte); break;
    case kEscDispatch:
      if (intermediate_count_ <= 4) handler.esc_dispatch(intermediates_, byte);
      break;
    case kCsiDispatch:
      if (intermediate_count_ <= 4) handler.csi_dispatch(params_, leader_, intermediates_, byte);
      break;
    case kPut:
      if (string_.size() < kMaxStringBytes) string_.push_back(char(byte));
      break;
  }
  if (next != kStay) transition(State(next), byte, handler);
}

void VtParser::transition(State next, uint8_t byte, VtHandler& handler) {
  // Leaving a string hands it over, unless CAN or SUB cancelled it.
  const bool cancelled = byte == 0x18 || byte == 0x1A;
  if (state_ == State::OscString && !cancelled) handler.osc_dispatch(string_);
  if (state_ == State::DcsPassthrough && !cancelled) {
    handler.dcs_dispatch(params_, leader_, intermediates_, dcs_final_, string_);
  }
  state_ = next;
  after_c2_ = false;
  switch (state_) {
    case State::Escape:
    case State::CsiEntry:
    case State::DcsEntry: clear(); break;
    case State::OscString: string_.clear(); break;
    case State::DcsPassthrough:
      string_.clear();
      dcs_final_ = byte;
      break;
    default: break;
  }
}

}  // namespace terminal
