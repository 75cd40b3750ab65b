#pragma once
// The DEC/ANSI escape-sequence parser: a state machine driven by one table that gives,
// for every state and every byte, an action and the next state, so no input is left
// without a defined transition. Text in the ground state is decoded as UTF-8 (one
// U+FFFD per maximal invalid subpart, as base::utf8 decodes) and runs of printable
// ASCII are handed over whole, found a block of bytes at a time.
//
// Limits keep hostile input bounded: at most kMaxParams parameters, each clamped to
// kMaxParamValue, and OSC/DCS strings cut at kMaxStringBytes.
//
// Not thread-safe; a sequence split across feed() calls is carried over.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace terminal {

struct VtParams {
  static constexpr int kMaxParams = 32;
  static constexpr int32_t kMaxParamValue = 65535;
  static constexpr int32_t kAbsent = -1;

  int count = 0;
  int32_t values[kMaxParams];
  // Bit i: parameter i was followed by ':' (its sub-parameters come next).
  uint32_t more = 0;

  // Parameter i, or `fallback` when it is absent or not given.
  int32_t get(int i, int32_t fallback) const {
    return i < count && values[i] != kAbsent ? values[i] : fallback;
  }
  // Parameter i as a count or position: absent and 0 both mean `fallback` (1 for most).
  int32_t at_least_one(int i, int32_t fallback = 1) const {
    int32_t v = get(i, fallback);
    return v == 0 ? fallback : v;
  }
  bool has_more(int i) const { return i < 32 && (more >> i) & 1u; }
};

// What the parser found, in order. Intermediates and the private leader of a sequence
// are packed one byte per 8 bits, first byte lowest (">" is 0x3E, " q"'s space 0x20).
class VtHandler {
 public:
  virtual ~VtHandler() = default;
  // A run of printable ASCII (0x20..0x7E) in the ground state.
  virtual void print_ascii(const char* text, size_t len) = 0;
  // One decoded character at or above U+00A0, or U+FFFD for an invalid subpart.
  virtual void print(char32_t cp) = 0;
  // A C0 control (0x00..0x1F, 0x7F never arrives) or a C1 control given as 0x80..0x9F.
  virtual void execute(uint8_t control) = 0;
  virtual void esc_dispatch(uint32_t intermediates, uint8_t final_byte) = 0;
  virtual void csi_dispatch(const VtParams& params, uint32_t leader, uint32_t intermediates,
                            uint8_t final_byte) = 0;
  // The whole string of an OSC, without its terminator, possibly cut at the limit.
  virtual void osc_dispatch(std::string_view text) = 0;
  // The data of a DCS with its header, possibly cut at the limit.
  virtual void dcs_dispatch(const VtParams& params, uint32_t leader, uint32_t intermediates,
                            uint8_t final_byte, std::string_view data) = 0;
};

class VtParser {
 public:
  static constexpr size_t kMaxStringBytes = 64 * 1024;

  enum class State : uint8_t {
    Ground,
    Escape,
    EscapeIntermediate,
    CsiEntry,
    CsiParam,
    CsiIntermediate,
    CsiIgnore,
    DcsEntry,
    DcsParam,
    DcsIntermediate,
    DcsPassthrough,
    DcsIgnore,
    OscString,
    SosPmApcString,
  };
  static constexpr int kStates = 14;

  void feed(std::string_view bytes, VtHandler& handler);
  // Back to the ground state with nothing pending (RIS).
  void reset();
  State state() const { return state_; }

 private:
  void run_slow(uint8_t byte, VtHandler& handler);
  void transition(State next, uint8_t byte, VtHandler& handler);
  bool in_string() const;
  void decode_utf8(uint8_t byte, VtHandler& handler);
  void flush_utf8(VtHandler& handler);
  void clear();
  void param(uint8_t byte);
  void collect(uint8_t byte);

  State state_ = State::Ground;
  // UTF-8 decoding across calls: the code point so far, the bytes still expected and
  // the allowed range of the next byte (narrower after E0, ED, F0 and F4).
  uint32_t utf8_cp_ = 0;
  int utf8_need_ = 0;
  uint8_t utf8_lo_ = 0x80;
  uint8_t utf8_hi_ = 0xBF;

  VtParams params_;
  bool params_full_ = false;  // kMaxParams reached: later parameters are dropped
  uint32_t leader_ = 0;
  uint32_t intermediates_ = 0;
  int intermediate_count_ = 0;
  uint8_t dcs_final_ = 0;
  bool after_c2_ = false;  // in a string: the byte before was 0xC2
  std::string string_;
};

}  // namespace terminal
