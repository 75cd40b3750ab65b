// The entry: parse, root, rules, trees, page width, layout, canvas, paint.

#include "pagedash/render.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "pagedash/detail/text.h"

namespace pagedash {

namespace {

// Makes an opaque canvas in the page background colour. The reserve covers all rows, so the
// inserts never reallocate.
PageBitmap filled(uint32_t w, uint32_t h) {
  PageBitmap b;
  b.width = w;
  b.height = h;
  // Row by row, so each page of a large canvas is written once (no zeroing first).
  std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
  for (size_t i = 0; i < row.size(); i += 4) {
    row[i] = kBackground.r;
    row[i + 1] = kBackground.g;
    row[i + 2] = kBackground.b;
    row[i + 3] = 255;
  }
  b.pixels.reserve(row.size() * h);
  for (uint32_t y = 0; y < h; ++y) b.pixels.insert(b.pixels.end(), row.begin(), row.end());
  return b;
}

// Stands for a max-content available height: large enough that no page reaches it,
// small enough that sums of it stay exact in f32 arithmetic.
constexpr float kUnboundedHeight = 1.0e9f;

// Depth-first search, the node itself before its children; null when no paint node carries the id.
// Children are stored by value, so the pointer holds only while the tree is left unchanged.
const Node* find_layout_id(const Node& n, layout::NodeId id) {
  if (n.layout_id == id) return &n;
  for (const Node& c : n.children) {
    if (const Node* f = find_layout_id(c, id)) return f;
  }
  return nullptr;
}

}  // namespace

// Lives on the heap behind s_, so the tree and the document keep their addresses when a
// LaidOutPage moves. Members are destroyed in reverse order: the layout tree goes before the text
// system its measure callbacks use, and the document goes last.
struct LaidOutPage::State {
  std::optional<Document> doc;
  std::unique_ptr<TextSystem> text;
  layout::Tree tree;
  std::optional<Node> root;
  // Each built element with its layout node. The DomNodes point into doc, so they are valid only
  // as long as it is.
  std::vector<std::pair<DomNode, layout::NodeId>> built;
  float origin_x = 0, origin_y = 0;
};

// The moves and the destructor are defined here because State is incomplete in the header. A
// moved-from page has a null s_ and may only be destroyed or assigned to.
LaidOutPage::LaidOutPage() : s_(std::make_unique<State>()) {}
LaidOutPage::LaidOutPage(LaidOutPage&&) noexcept = default;
LaidOutPage& LaidOutPage::operator=(LaidOutPage&&) noexcept = default;
LaidOutPage::~LaidOutPage() = default;

// The early returns leave the root empty, so paint() yields plain background: 1 x 1 when parsing
// fails, page width x 1 when there is neither a body nor a div.
LaidOutPage LaidOutPage::lay_out(std::string_view html, uint32_t width, uint32_t opts, const Limits& limits,
                                 bool fail_svg) {
  LaidOutPage page;
  State& s = *page.s_;
  // Keeps w at 1 or more even for a zero width or a zero limit, which the division by w below
  // depends on. With the defaults, 20000 becomes 16384.
  uint32_t w = width == 0 ? 1 : std::min(width, std::max<uint32_t>(limits.max_width, 1));
  page.width_ = w;
  page.height_ = 1;
  s.doc = Document::parse(html);
  if (!s.doc) {
    page.width_ = 1;
    return page;
  }
  s.text = std::make_unique<TextSystem>();
  DomNode root = find_body(s.doc->root());
  if (root == nullptr) root = find_first_div(s.doc->root());
  if (root == nullptr) return page;

  Rules rules = build_rules(s.doc->root(), (opts & kOptNetwork) != 0);
  ImageBudget budget;
  budget.limits = limits;
  budget.fail_svg = fail_svg;
  BuildEnv env{s.text.get(), &budget, opts, &s.built, 0};
  s.root = build(root, s.tree, rules, kDefaultTextColor, 16.0f, env);

  layout::NodeId rid = s.root->layout_id;
  // Overrides any width declared on the root, so it fills the page.
  s.tree.style(rid).width = layout::px(static_cast<float>(w));
  // A percentage of the unbounded page height resolves to nothing.
  if (s.tree.style(rid).height.kind == layout::Dimension::Percent) s.tree.style(rid).height = layout::auto_dim();
  s.tree.compute(rid, static_cast<float>(w), kUnboundedHeight, false);
  // The root sits at (0, 0) whatever its margins.
  const layout::NodeLayout& rl = s.tree.layout(rid);
  s.origin_x = rl.snapped.x;
  s.origin_y = rl.snapped.y;
  // Rounds up so that a partly covered last row is kept: 100.2 gives 101 rows.
  double h = std::ceil(static_cast<double>(rl.snapped.height));
  if (!std::isfinite(h) || h < 1) h = 1;
  // With the defaults the area cap allows 4096 rows at width 16384, while at width 1040 it would
  // allow 64527 and the cap of 32768 applies. The outer max keeps one row when the quotient is 0.
  uint64_t max_rows =
      std::max<uint64_t>(std::min<uint64_t>(limits.max_rows, limits.max_canvas_pixels / w), 1);
  // The comparison is done in double, so a huge height is cut down before the cast to 32 bits.
  page.height_ = static_cast<uint32_t>(std::min<double>(h, static_cast<double>(max_rows)));
  return page;
}

PageBitmap LaidOutPage::paint() {
  PageBitmap canvas = filled(width_, height_);
  // The negated origin moves the root to (0, 0). box() and id_boxes() subtract the same origin,
  // which keeps reported boxes in line with the pixels.
  if (s_->root) render(*s_->root, s_->tree, s_->text.get(), canvas, -s_->origin_x, -s_->origin_y, 1.0f);
  return canvas;
}

const Node* LaidOutPage::root() const { return s_->root ? &*s_->root : nullptr; }
const layout::Tree& LaidOutPage::tree() const { return s_->tree; }
TextSystem* LaidOutPage::text() const { return s_->text.get(); }

// The node must belong to this page's tree. Position and size are rounded separately, halves away
// from zero.
PageBox LaidOutPage::box(const Node& node) const {
  const layout::Rect& r = s_->tree.layout(node.layout_id).snapped;
  return {static_cast<int>(std::lround(r.x - s_->origin_x)), static_cast<int>(std::lround(r.y - s_->origin_y)),
          static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height))};
}

std::vector<std::pair<std::string, PageBox>> LaidOutPage::id_boxes() const {
  std::vector<std::pair<std::string, PageBox>> out;
  if (!s_->root) return out;
  std::unordered_map<DomNode, layout::NodeId> with_ids;
  for (const auto& [el, id] : s_->built) {
    if (attr(el, "id")) with_ids.emplace(el, id);
  }
  // The listing follows the document (building records children before parents).
  for (DomNode el : elements_below(s_->doc->root())) {
    auto it = with_ids.find(el);
    if (it == with_ids.end()) continue;
    const layout::Rect& r = s_->tree.layout(it->second).snapped;
    out.emplace_back(*attr(el, "id"),
                     PageBox{static_cast<int>(std::lround(r.x - s_->origin_x)), static_cast<int>(std::lround(r.y - s_->origin_y)),
                             static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height))});
  }
  return out;
}

// With a repeated id the first one in build order is returned. An element without the attribute
// does not match even an empty id, because an unset optional differs from one holding "".
const Node* LaidOutPage::find_id(std::string_view id) const {
  if (!s_->root) return nullptr;
  for (const auto& [el, lid] : s_->built) {
    if (attr(el, "id") == std::optional<std::string>(std::string(id))) return find_layout_id(*s_->root, lid);
  }
  return nullptr;
}

PageBitmap render_html_opts(std::string_view html, uint32_t width, uint32_t opts) {
  return render_html_opts(html, width, opts, Limits{});
}

PageBitmap render_html_opts(std::string_view html, uint32_t width, uint32_t opts, const Limits& limits) {
  LaidOutPage page = LaidOutPage::lay_out(html, width, opts, limits);
  return page.paint();
}

}  // namespace pagedash
