#include "pagedash/detail/html_bound.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/utf8.h"

namespace pagedash::detail {

namespace {

// How far below the top an end tag or an implied close looks for its element. Farther
// down, the element is taken to stay open: the stack then counts more than the parser
// does, which can only cut a page early, never let it grow deeper.
constexpr size_t kLookDown = 64;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

template <size_t N>
bool one_of(std::string_view name, const std::string_view (&set)[N]) {
  return std::find(std::begin(set), std::end(set), name) != std::end(set);
}

bool is_heading(std::string_view n) { return n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6'; }

constexpr std::string_view kVoid[] = {"area",  "base",   "basefont", "bgsound", "br",   "col",   "embed",
                                      "frame", "hr",     "image",    "img",     "input", "keygen", "link",
                                      "meta",  "param",  "source",   "track",   "wbr"};
// Elements whose content the tokenizer reads as text up to their own end tag.
constexpr std::string_view kRawText[] = {"style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"};
// Start tags that close an open paragraph.
constexpr std::string_view kClosesP[] = {
    "address", "article", "aside",  "blockquote", "center", "details", "dialog", "dir",     "div",
    "dl",      "fieldset", "figcaption", "figure", "footer", "form",   "header", "hgroup",  "hr",
    "listing", "main",    "menu",   "nav",        "ol",     "p",       "pre",    "section", "summary",
    "ul",      "xmp",     "plaintext", "search",   "h1",     "h2",      "h3",     "h4",
    "h5",      "h6",      "dd",     "dt",         "li"};
// Start tags that leave SVG or MathML content for HTML.
constexpr std::string_view kBreaksOut[] = {
    "b",    "big",  "blockquote", "body", "br",  "center", "code", "dd",     "div",    "dl",    "dt",
    "em",   "embed", "h1",        "h2",   "h3",  "h4",     "h5",   "h6",     "head",   "hr",    "i",
    "img",  "li",   "listing",    "menu", "meta", "nobr",  "ol",   "p",      "pre",    "ruby",  "s",
    "small", "span", "strong",    "strike", "sub", "sup",  "table", "tt",    "u",      "ul",    "var", "font"};
// HTML elements the parser treats as "special": a non-special end tag stops at them.
constexpr std::string_view kSpecial[] = {
    "address", "applet",  "area",     "article", "aside",    "base",     "basefont", "bgsound", "blockquote",
    "body",    "br",      "button",   "caption", "center",   "col",      "colgroup", "dd",      "details",
    "dir",     "div",     "dl",       "dt",      "embed",    "fieldset", "figcaption", "figure", "footer",
    "form",    "frame",   "frameset", "h1",      "h2",       "h3",       "h4",       "h5",      "h6",
    "head",    "header",  "hgroup",   "hr",      "html",     "iframe",   "img",      "input",   "keygen",
    "li",      "link",    "listing",  "main",    "marquee",  "menu",     "meta",     "nav",     "noembed",
    "noframes", "noscript", "object", "ol",      "p",        "param",    "plaintext", "pre",    "script",
    "search",  "section", "select",   "source",  "style",    "summary",  "table",    "tbody",   "td",
    "template", "textarea", "tfoot",  "th",      "thead",    "title",    "tr",       "track",   "ul",
    "wbr",     "xmp"};
// End tags that close their element when it is in scope, whatever is open above it.
constexpr std::string_view kScoped[] = {
    "address", "article", "aside",  "blockquote", "button", "center", "details", "dialog", "dir",    "div",
    "dl",      "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "listing", "main",  "menu",
    "nav",     "ol",      "pre",    "section",    "summary", "ul",    "li",      "dd",     "dt",     "p",
    "applet",  "marquee", "object", "search",     "h1",     "h2",     "h3",      "h4",     "h5",     "h6"};
constexpr std::string_view kTableParts[] = {"table", "tbody", "thead", "tfoot", "tr", "td", "th", "caption", "colgroup"};
constexpr std::string_view kHeadContent[] = {"base",     "basefont", "bgsound", "link",   "meta",    "title",
                                             "noscript", "noframes", "style",   "script", "template"};

enum class Ns { Html, Svg, Math };

struct Open {
  std::string name;
  Ns ns = Ns::Html;
  bool html_inside = true;  // its content is parsed as HTML
  bool kept = true;
};

// What the tokenizer found in one tag.
struct Tag {
  std::string name;
  bool self_closing = false;
  bool font_attribute = false;  // color, face or size: a font that leaves SVG or MathML
  std::string encoding;         // lower case, for annotation-xml
};

class Bounder {
 public:
  Bounder(std::string_view text, int max_depth) : t_(text), max_depth_(std::max(max_depth, 0)) {}

  std::string run() {
    out_.reserve(t_.size());
    size_t text_from = 0;
    while (p_ < t_.size()) {
      const size_t lt = t_.find('<', p_);
      if (lt == std::string_view::npos) break;
      p_ = lt;
      const bool text_kept = top_kept();
      const Kept kept = markup();
      if (kept == Kept::Text) continue;  // a "<" that starts nothing: p_ moved past it
      if (text_kept) out_.append(t_.substr(text_from, lt - text_from));
      if (kept == Kept::Yes) out_.append(t_.substr(lt, p_ - lt));
      text_from = p_;
    }
    if (top_kept()) out_.append(t_.substr(text_from));
    return std::move(out_);
  }

 private:
  enum class Kept { Yes, No, Text };

  Kept kept_if(bool kept) const { return kept ? Kept::Yes : Kept::No; }
  bool top_kept() const { return stack_.empty() || stack_.back().kept; }
  bool html_content() const { return stack_.empty() || stack_.back().html_inside; }

  bool starts_at(size_t at, std::string_view s) const { return t_.substr(at, s.size()) == s; }
  bool starts_at_ci(size_t at, std::string_view s) const {
    if (at + s.size() > t_.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
      if (lower(t_[at + i]) != s[i]) return false;
    }
    return true;
  }
  bool ends_name(size_t at) const { return at < t_.size() && (is_space(t_[at]) || t_[at] == '/' || t_[at] == '>'); }
  // "</name" followed by white space, "/" or ">": the end tag a raw-text element waits for.
  bool end_tag_at(size_t at, std::string_view name) const {
    return starts_at(at, "</") && starts_at_ci(at + 2, name) && ends_name(at + 2 + name.size());
  }
  void skip_past(std::string_view s) {
    const size_t at = t_.find(s, p_);
    p_ = at == std::string_view::npos ? t_.size() : at + s.size();
  }

  // One piece of markup at p_ ("<"): moves p_ past it and says whether its bytes stay.
  Kept markup() {
    const size_t n = t_.size();
    const bool here = top_kept();
    if (starts_at(p_, "<!--")) {
      p_ += 4;
      if (starts_at(p_, ">")) {
        p_ += 1;
      } else if (starts_at(p_, "->")) {
        p_ += 2;
      } else {
        const size_t a = t_.find("-->", p_);
        const size_t b = t_.find("--!>", p_);
        p_ = std::min(a == std::string_view::npos ? n : a + 3, b == std::string_view::npos ? n : b + 4);
      }
      return kept_if(here);
    }
    if (!html_content() && starts_at(p_, "<![CDATA[")) {
      skip_past("]]>");
      return kept_if(here);
    }
    if (starts_at(p_, "<!") || starts_at(p_, "<?")) {
      skip_past(">");
      return kept_if(here);
    }
    if (starts_at(p_, "</")) {
      if (p_ + 2 >= n) {
        p_ += 1;
        return Kept::Text;
      }
      if (t_[p_ + 2] == '>') {
        p_ += 3;
        return kept_if(here);
      }
      if (!is_alpha(t_[p_ + 2])) {
        skip_past(">");
        return kept_if(here);
      }
      p_ += 2;
      Tag tag;
      if (!read_tag(tag)) return kept_if(here);  // cut off by the end: the tokenizer drops it
      return kept_if(end_tag(tag.name));
    }
    if (p_ + 1 < n && is_alpha(t_[p_ + 1])) {
      p_ += 1;
      Tag tag;
      if (!read_tag(tag)) return kept_if(here);
      return kept_if(start_tag(tag));
    }
    p_ += 1;
    return Kept::Text;
  }

  // The tag's name and attributes, up to and past its ">"; false when the input ends
  // first.
  bool read_tag(Tag& tag) {
    const size_t n = t_.size();
    while (p_ < n && !is_space(t_[p_]) && t_[p_] != '/' && t_[p_] != '>') tag.name += lower(t_[p_++]);
    while (p_ < n) {
      const char c = t_[p_];
      if (is_space(c)) {
        ++p_;
      } else if (c == '/') {
        ++p_;
        if (p_ < n && t_[p_] == '>') {
          tag.self_closing = true;
          ++p_;
          return true;
        }
      } else if (c == '>') {
        ++p_;
        return true;
      } else {
        // A name (its first character may be "="), then perhaps "=" and a value.
        std::string name(1, lower(c));
        ++p_;
        while (p_ < n && !is_space(t_[p_]) && t_[p_] != '/' && t_[p_] != '>' && t_[p_] != '=') name += lower(t_[p_++]);
        if (name == "color" || name == "face" || name == "size") tag.font_attribute = true;
        while (p_ < n && is_space(t_[p_])) ++p_;
        if (p_ >= n || t_[p_] != '=') continue;
        ++p_;
        while (p_ < n && is_space(t_[p_])) ++p_;
        const size_t from = p_;
        size_t to = p_;
        if (p_ < n && (t_[p_] == '"' || t_[p_] == '\'')) {
          const size_t close = t_.find(t_[p_], p_ + 1);
          if (close == std::string_view::npos) return false;
          p_ = close + 1;
          to = close;
          if (from + 1 <= to) {
            if (name == "encoding") {
              for (char ch : t_.substr(from + 1, to - from - 1)) tag.encoding += lower(ch);
            }
          }
        } else {
          while (p_ < n && !is_space(t_[p_]) && t_[p_] != '>') ++p_;
          if (name == "encoding") {
            for (char ch : t_.substr(from, p_ - from)) tag.encoding += lower(ch);
          }
        }
      }
    }
    return false;
  }

  // Past the end tag that ends a raw-text element (or to the end of the input).
  void past_end_tag() {
    p_ += 2;
    Tag ignored;
    if (!read_tag(ignored)) p_ = t_.size();
  }

  void raw_text(std::string_view name) {
    while (p_ < t_.size()) {
      const size_t lt = t_.find('<', p_);
      if (lt == std::string_view::npos) break;
      p_ = lt;
      if (end_tag_at(p_, name)) return past_end_tag();
      ++p_;
    }
    p_ = t_.size();
  }

  // A script's content: its end tag, except inside "<!--" where a nested "<script"
  // makes the next "</script" end only that (the tokenizer's escape states).
  void script_text() {
    enum { Data, Escaped, DoubleEscaped } state = Data;
    const size_t n = t_.size();
    while (p_ < n) {
      const char c = t_[p_];
      if (c == '>' && state != Data && p_ >= 2 && t_[p_ - 1] == '-' && t_[p_ - 2] == '-') {
        state = Data;
        ++p_;
      } else if (c != '<') {
        ++p_;
      } else if (state == Data && starts_at(p_, "<!--")) {
        state = Escaped;
        p_ += 4;
      } else if (end_tag_at(p_, "script")) {
        if (state != DoubleEscaped) return past_end_tag();
        state = Escaped;
        p_ += 8;
      } else if (state == Escaped && starts_at_ci(p_ + 1, "script") && ends_name(p_ + 7)) {
        state = DoubleEscaped;
        p_ += 7;
      } else {
        ++p_;
      }
    }
  }

  void pop_through(size_t index) {
    stack_.resize(index);
    kept_depth_ = std::min(kept_depth_, index);
  }
  void pop() { pop_through(stack_.size() - 1); }
  bool top_is(std::string_view name) const {
    return !stack_.empty() && stack_.back().ns == Ns::Html && stack_.back().name == name;
  }

  // Looks down from the top for an HTML element that `target` accepts, past elements
  // that `passable` accepts; closes it and everything above it when found.
  template <typename Target, typename Passable>
  void close_nearest(Target target, Passable passable) {
    for (size_t k = 0; k < std::min(stack_.size(), kLookDown); ++k) {
      const size_t i = stack_.size() - 1 - k;
      if (stack_[i].ns == Ns::Html && target(stack_[i].name)) return pop_through(i);
      if (!passable(stack_[i])) return;
    }
  }

  // The closes the parser certainly makes before it inserts an HTML element.
  void implied_closes(std::string_view name) {
    if (top_is("head") && !one_of(name, kHeadContent)) pop();
    if (name == "li" || name == "dd" || name == "dt") {
      const bool li = name == "li";
      close_nearest([&](std::string_view n) { return li ? n == "li" : (n == "dd" || n == "dt"); },
                    [](const Open& o) {
                      return o.ns == Ns::Html &&
                             (o.name == "p" || o.name == "div" || o.name == "address" || !one_of(o.name, kSpecial));
                    });
    }
    if (one_of(name, kClosesP) && top_is("p")) pop();
    if (is_heading(name) && !stack_.empty() && stack_.back().ns == Ns::Html && is_heading(stack_.back().name)) pop();
    if ((name == "option" || name == "optgroup") && top_is("option")) pop();
    auto in_table = [](const Open& o) {
      return o.ns != Ns::Html || (o.name != "table" && o.name != "html" && o.name != "template");
    };
    if (name == "td" || name == "th") {
      close_nearest([](std::string_view n) { return n == "td" || n == "th"; }, in_table);
    } else if (name == "tr" || name == "tbody" || name == "thead" || name == "tfoot" || name == "caption" ||
               name == "colgroup") {
      // The outermost row part open in the nearest table goes, with everything in it.
      const bool row = name == "tr";
      std::optional<size_t> outermost;
      for (size_t k = 0; k < std::min(stack_.size(), kLookDown); ++k) {
        const size_t i = stack_.size() - 1 - k;
        const Open& o = stack_[i];
        if (!in_table(o)) break;
        if (o.ns == Ns::Html &&
            (o.name == "tr" || o.name == "td" || o.name == "th" || o.name == "caption" || o.name == "colgroup" ||
             (!row && (o.name == "tbody" || o.name == "thead" || o.name == "tfoot")))) {
          outermost = i;
        }
      }
      if (outermost) pop_through(*outermost);
    } else if (name == "table" && top_is("table")) {
      pop();
    }
  }

  // Whether the start tag's bytes stay.
  bool start_tag(const Tag& tag) {
    const std::string& name = tag.name;
    Open open;
    open.name = name;
    const Open* parent = stack_.empty() ? nullptr : &stack_.back();
    bool foreign = false;
    if (name == "svg" || name == "math") {
      foreign = true;
      open.ns = name == "svg" ? Ns::Svg : Ns::Math;
    } else if (parent != nullptr && !parent->html_inside) {
      const bool breaks_out = one_of(name, kBreaksOut) && (name != "font" || tag.font_attribute);
      if (breaks_out) {
        // The parser leaves SVG or MathML content the same way: it closes the foreign
        // elements on top and takes the tag as HTML.
        while (!stack_.empty() && !stack_.back().html_inside) pop();
      } else {
        foreign = true;
        open.ns = parent->ns;
      }
    } else if (parent != nullptr && parent->ns == Ns::Math && parent->name != "annotation-xml" &&
               (name == "mglyph" || name == "malignmark")) {
      // Inside a MathML text element these two stay MathML.
      foreign = true;
      open.ns = Ns::Math;
    }
    const bool here = top_kept();
    if (foreign) {
      if (tag.self_closing) return here;
      open.html_inside =
          (open.ns == Ns::Svg && (name == "foreignobject" || name == "desc" || name == "title")) ||
          (open.ns == Ns::Math && (name == "mi" || name == "mo" || name == "mn" || name == "ms" || name == "mtext")) ||
          (open.ns == Ns::Math && name == "annotation-xml" &&
           (tag.encoding == "text/html" || tag.encoding == "application/xhtml+xml"));
    } else {
      if (name == "script") {
        script_text();
        return here;
      }
      if (name == "plaintext") {
        p_ = t_.size();
        return here;
      }
      if (one_of(name, kRawText)) {
        raw_text(name);
        return here;
      }
      if (one_of(name, kVoid)) return here;
      // The parser merges a second html or body into the first.
      // (Only the bottom of the stack is looked at: one deeper is counted as open.)
      if (name == "html" || name == "body") {
        for (size_t i = 0; i < std::min<size_t>(stack_.size(), 4); ++i) {
          if (stack_[i].ns == Ns::Html && stack_[i].name == name) return here;
        }
      }
      implied_closes(name);
    }
    open.kept = top_kept() && kept_depth_ < static_cast<size_t>(max_depth_);
    if (open.kept) ++kept_depth_;
    stack_.push_back(std::move(open));
    return stack_.back().kept;
  }

  // Whether an end tag for `name` looks past the open element `o` for its own.
  bool passable(std::string_view name, const Open& o) const {
    if (o.ns != Ns::Html) return !o.html_inside;
    if (name == "table") return o.name != "html" && o.name != "template";
    if (one_of(name, kTableParts)) return o.name != "html" && o.name != "template" && o.name != "table";
    if (name == "select") return o.name == "option" || o.name == "optgroup";
    if (name == "form") return false;  // the parser takes the form out alone
    if (one_of(name, kScoped)) {
      if (o.name == "html" || o.name == "template" || o.name == "table" || o.name == "td" || o.name == "th" ||
          o.name == "caption" || o.name == "applet" || o.name == "marquee" || o.name == "object") {
        return false;
      }
      if (name == "li" && (o.name == "ol" || o.name == "ul")) return false;
      if (name == "p" && o.name == "button") return false;
      return true;
    }
    return !one_of(o.name, kSpecial);
  }

  // Whether the end tag's bytes stay.
  bool end_tag(const std::string& name) {
    const bool here = top_kept();
    if (name == "html" || name == "body" || name == "br") return here;
    for (size_t k = 0; k < std::min(stack_.size(), kLookDown); ++k) {
      const size_t i = stack_.size() - 1 - k;
      const Open& o = stack_[i];
      if (o.name == name || (o.ns == Ns::Html && is_heading(name) && is_heading(o.name))) {
        const bool kept = o.kept;
        pop_through(i);
        return kept;
      }
      if (!passable(name, o)) break;
    }
    return here;
  }

  std::string_view t_;
  int max_depth_;
  size_t p_ = 0;
  std::string out_;
  // Kept elements are always below dropped ones: the first `kept_depth_` entries.
  std::vector<Open> stack_;
  size_t kept_depth_ = 0;
};

}  // namespace

std::string bound_html(std::string_view html, const HtmlBound& bound) {
  if (html.size() > bound.max_bytes) html = html.substr(0, base::utf8::floor_boundary(html, bound.max_bytes));
  return Bounder(html, bound.max_depth).run();
}

}  // namespace pagedash::detail
