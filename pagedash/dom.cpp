#include "pagedash/dom.h"

#include <cstring>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "pagedash/detail/html_bound.h"

namespace pagedash {

namespace {

// What of a page reaches the parser, whose time grows with the square of the nesting
// depth (100,000 nested elements took it half a minute). A longer page is cut; levels
// deeper than the renderer builds (Limits::max_depth) are left out with their content.
constexpr size_t kMaxBytes = size_t{8} << 20;
constexpr int kMaxDepth = 512;
// Levels the bound keeps beyond those below the body: the html and body elements, and
// elements it counts as open where the parser has already closed them.
constexpr int kDepthAllowance = 16;

// The parser's own options, but for its error list, which nothing here reads: each
// error keeps a copy of the open-element stack, so a deeply nested page made that
// list grow with the square of the depth (gigabytes for a page of 200 KB).
const GumboOptions& options() {
  static const GumboOptions opts = [] {
    GumboOptions o = kGumboDefaultOptions;
    o.max_errors = 0;
    return o;
  }();
  return opts;
}

}  // namespace

std::optional<Document> Document::parse(std::string_view html) {
  auto text = std::make_unique<const std::string>(detail::bound_html(html, {kMaxBytes, kMaxDepth + kDepthAllowance}));
  GumboOutput* out = gumbo_parse_with_options(&options(), text->data(), text->size());
  if (out == nullptr) return std::nullopt;
  return Document(out, std::move(text));
}

Document::Document(GumboOutput* output, std::unique_ptr<const std::string> text)
    : output_(output), text_(std::move(text)) {}

Document::Document(Document&& other) noexcept
    : output_(std::exchange(other.output_, nullptr)), text_(std::move(other.text_)) {}

Document& Document::operator=(Document&& other) noexcept {
  if (this != &other) {
    if (output_ != nullptr) gumbo_destroy_output(&options(), output_);
    output_ = std::exchange(other.output_, nullptr);
    text_ = std::move(other.text_);
  }
  return *this;
}

Document::~Document() {
  if (output_ != nullptr) gumbo_destroy_output(&options(), output_);
}

DomNode Document::root() const { return output_->document; }

bool is_element(DomNode node) {
  return node != nullptr && (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE);
}

std::vector<DomNode> children(DomNode node) {
  std::vector<DomNode> out;
  if (node == nullptr) return out;
  const GumboVector* kids = nullptr;
  if (node->type == GUMBO_NODE_DOCUMENT) {
    kids = &node->v.document.children;
  } else if (is_element(node)) {
    kids = &node->v.element.children;
  } else {
    return out;
  }
  out.reserve(kids->length);
  for (unsigned i = 0; i < kids->length; ++i) out.push_back(static_cast<DomNode>(kids->data[i]));
  return out;
}

namespace {

// Pre-order, with a stack of its own: a document's nesting is whatever its author
// wrote, far deeper than the trees built from it.
void walk(DomNode node, std::vector<DomNode>& out) {
  std::vector<DomNode> pending = {node};
  while (!pending.empty()) {
    DomNode next = pending.back();
    pending.pop_back();
    if (is_element(next)) out.push_back(next);
    std::vector<DomNode> kids = children(next);
    pending.insert(pending.end(), kids.rbegin(), kids.rend());
  }
}

const GumboVector* attributes(DomNode node) {
  if (!is_element(node)) return nullptr;
  return &node->v.element.attributes;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

template <typename Eq>
std::optional<std::string> find_attr(DomNode node, std::string_view name, Eq eq) {
  const GumboVector* attrs = attributes(node);
  if (attrs == nullptr) return std::nullopt;
  for (unsigned i = 0; i < attrs->length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs->data[i]);
    if (eq(std::string_view(a->name), name)) return std::string(a->value);
  }
  return std::nullopt;
}

}  // namespace

std::vector<DomNode> elements_below(DomNode node) {
  std::vector<DomNode> out;
  walk(node, out);
  return out;
}

std::optional<std::string> tag(DomNode node) {
  if (!is_element(node)) return std::nullopt;
  const GumboElement& el = node->v.element;
  if (el.tag != GUMBO_TAG_UNKNOWN) return std::string(gumbo_normalized_tagname(el.tag));
  // Unknown to the parser (custom elements, most SVG elements): the name as written.
  GumboStringPiece piece = el.original_tag;
  gumbo_tag_from_original_text(&piece);
  if (el.tag_namespace == GUMBO_NAMESPACE_SVG) {
    if (const char* fixed = gumbo_normalize_svg_tagname(&piece)) return std::string(fixed);
  }
  return base::utf8::to_lower(std::string_view(piece.data, piece.length));
}

std::optional<std::string> attr(DomNode node, std::string_view name) {
  return find_attr(node, name, [](std::string_view a, std::string_view b) { return a == b; });
}

std::optional<std::string> attr_ci(DomNode node, std::string_view name) {
  return find_attr(node, name, ascii_iequal);
}

DomNode find_by_id(DomNode root, std::string_view id) {
  for (DomNode el : elements_below(root)) {
    if (auto v = attr(el, "id"); v && *v == id) return el;
  }
  return nullptr;
}

}  // namespace pagedash
