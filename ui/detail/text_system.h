#pragma once
// Text shaping and layout through Pango, with a per-window cache of layouts so that
// unchanged text is not shaped again on every frame. Private to ui/.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/element.h"

typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoLayoutLine PangoLayoutLine;
typedef struct _cairo cairo_t;

namespace ui::detail {

// Valid UTF-8 with U+FFFD for each invalid byte sequence; `offsets` (when given) maps
// each input byte offset 0..size to the output offset.
std::string sanitize_utf8(std::string_view in, std::vector<size_t>* offsets);

struct TextParams {
  std::string_view text;
  std::string_view family;
  float size = 15;
  int weight = 400;
  float line_height = 0;  // 0: the font's
  bool italic = false;
  bool strikethrough = false;
  TextAlign align = TextAlign::Left;
  TextOverflow overflow = TextOverflow::Wrap;
  float width = -1;       // wrap / ellipsis width; < 0: none
  bool min_content = false;  // break at every word (min-content measure)
  bool hyphens = true;       // a word broken by wrapping shows a hyphen
  const std::vector<TextRun>* runs = nullptr;
};

// An underline drawn by the painter (Pango has no thickness for underlines).
struct Decoration {
  unsigned start = 0, end = 0;  // byte range in the layout's (valid) text
  float thickness = 1;
  std::optional<Rgba> colour;
  bool wavy = false;
};

// Whole lines of a text laid out alone. A wrapped text that only grew at its end (a
// streamed reply) keeps the layouts of its earlier lines and lays out only its last
// lines again. Every piece after the first begins with an empty line as tall as the
// lines above it, so that Pango itself places the piece's lines: painted from the
// text's origin they go through the same rounding as one layout of the whole text.
struct TextEntry;

struct TextPiece {
  PangoLayout* layout = nullptr;
  unsigned start = 0;   // byte offset in the whole text of the piece's first character
  unsigned spacer = 0;  // bytes of the spacing line at the start of the layout (0 or 1)
  // What painting the piece can touch, relative to the text's origin (px).
  Bounds reach;
};

// A painted text's layout, kept alive for hit tests after the frame.
struct TextLayoutInner {
  std::vector<TextPiece> pieces;  // references of their own
  Point origin;
  std::string text;  // the laid-out (valid UTF-8) text
  ~TextLayoutInner();
  void set(const TextEntry& laid_out, Point o);

  // Logical extents of each line (Pango units, from the text's top), so a hit test
  // finds its line by a binary search instead of walking every line before it.
  struct LineBox {
    int y = 0, height = 0, x = 0, width = 0;
    PangoLayoutLine* line = nullptr;
    unsigned piece = 0;
  };
  std::vector<LineBox> lines;
  const std::vector<LineBox>& line_boxes();
};

struct TextEntry {
  // One piece, unless the text grew from an earlier one (see TextPiece); then also
  // the whole (valid) text, which the pieces leave out the spaces they end at.
  std::vector<TextPiece> pieces;
  std::string text;
  std::vector<Decoration> underlines;  // byte ranges in the whole text
  float width = 0, height = 0, baseline = 0;
  // What painting the layout can touch, relative to its origin (ink and logical
  // extents together, underlines included).
  Bounds paint_extent;
  // Identifies the request (text, font, runs, width): equal hashes draw the same.
  uint64_t key_hash = 0;
  // No line was broken for the width and every line starts at the left edge: the
  // layout draws what the unwrapped layout of the same text draws.
  bool as_unwrapped = false;
  int unknown_glyphs = 0;
  uint64_t last_used = 0;
  // For a text that may grow: where its text starts in its cache key, the length of
  // the key's style part, and its runs.
  struct Growth {
    size_t style_len = 0, text_at = 0;
    std::vector<TextRun> runs;
  };
  std::shared_ptr<const Growth> growth;
};

class TextSystem {
 public:
  TextSystem();
  ~TextSystem();
  TextSystem(const TextSystem&) = delete;
  TextSystem& operator=(const TextSystem&) = delete;

  TextEntry& get(const TextParams& p);
  // The cached layout for `p`, marked as used, or null: shapes nothing.
  TextEntry* find(const TextParams& p);
  // Marks an entry found without `get` as used in this frame.
  void touch(TextEntry& e);
  // The entry for `p`: the cached one, or else the entry of `same` (a request whose
  // layout draws what `p` would), which moves to `p` so that `p` is not shaped again.
  TextEntry& share(const TextParams& p, const TextParams& same);
  void paint(cairo_t* cr, TextEntry& e, float x, float y, Rgba colour);
  // Ends a frame: entries unused for `max_age` frames are dropped.
  void end_frame(uint64_t max_age = 120);
  uint64_t created() const { return created_; }
  size_t size() const { return cache_.size(); }

 private:
  PangoContext* context_;
  // The same, right to left: for a line whose direction Pango would take from inside an
  // isolate (see make_layout).
  PangoContext* rtl_context_;
  std::unordered_map<std::string, TextEntry> cache_;
  uint64_t frame_ = 0;
  uint64_t created_ = 0;
  std::string key_;
  size_t style_len_ = 0, text_at_ = 0;  // of key_
  // Keys of the latest entries whose text may grow, newest last.
  std::vector<std::string> growable_;
  // Per monospace font (family, size and weight): the letter spacing, in Pango units,
  // that makes a wide glyph take two columns of the font, as measured: one for CJK and
  // Hangul, one for emoji pictures (another font, another width; negative when the
  // picture is wider than two columns).
  struct WideSpacing {
    int wide = 0;
    int emoji = 0;
    int column = 0;  // one column of the monospace font, in Pango units; 0: not monospace
  };
  std::unordered_map<std::string, WideSpacing> wide_spacing_;
  WideSpacing wide_spacing(const TextParams& p);
  void make_key(const TextParams& p);  // into key_
  PangoLayout* make_layout(const TextParams& p, std::string_view text, const std::vector<size_t>* offsets,
                           size_t from, size_t to, int spacer_height);
  // Lays `text` out from the pieces of an entry whose text it extends; false when no
  // cached entry can serve.
  bool extend(const TextParams& p, std::string_view text, TextEntry& e);
};

}  // namespace ui::detail
