// SVG through librsvg, the serialiser for inline SVG and the path fallback.

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>

#include "base/utf8.h"
#include "pagedash/detail/pixels.h"
#include "pagedash/image.h"

namespace pagedash {

namespace {

// Escapes in one pass over the input, so an ampersand written as part of an entity is never
// escaped again. Double quotes are replaced only for attributes, because serialize_into wraps
// attribute values in them. Bytes of multi-byte UTF-8 characters take the default branch
// unchanged.
void escape(std::string_view text, bool attribute, std::string& out) {
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute) {
          out += "&quot;";
        } else {
          out += ch;
        }
        break;
      default: out += ch;
    }
  }
}

// Exact lower-case match. The caller asks only for elements in the HTML namespace, so an SVG
// element that happens to be called "link" still gets its end tag.
bool is_void_html(std::string_view t) {
  static constexpr std::string_view kVoid[] = {"area", "base", "basefont", "bgsound", "br",    "col",   "embed",
                                               "frame", "hr",  "img",      "input",   "keygen", "link", "meta",
                                               "param", "source", "track", "wbr"};
  for (auto v : kVoid) {
    if (v == t) return true;
  }
  return false;
}

// HTML parsers decode no entities inside these elements, so escaping their text would change it.
// An SVG style element does not count: its text is read by an XML parser, which does decode
// entities.
bool is_raw_text_parent(std::string_view t) {
  return t == "style" || t == "script" || t == "xmp" || t == "iframe" || t == "noembed" || t == "noframes" ||
         t == "plaintext";
}

// Appends the element to `out`, recursing one level per child element. `depth_left` bounds the
// recursion: at 0 the element's own tags are still written but its children are dropped, so the
// markup stays balanced.
void serialize_into(DomNode node, std::string& out, int depth_left) {
  if (!is_element(node)) return;
  std::string name = tag(node).value_or("");
  const GumboElement& el = node->v.element;
  out += '<';
  out += name;
  for (unsigned i = 0; i < el.attributes.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
    out += ' ';
    std::string_view an(a->name);
    // Gumbo stores foreign attributes under their local name with the prefix moved into the
    // namespace field, so the prefix is put back here. A plain "xmlns" is its own local name and
    // must not become "xmlns:xmlns".
    switch (a->attr_namespace) {
      case GUMBO_ATTR_NAMESPACE_XLINK: out += "xlink:"; break;
      case GUMBO_ATTR_NAMESPACE_XML: out += "xml:"; break;
      case GUMBO_ATTR_NAMESPACE_XMLNS:
        if (an != "xmlns") out += "xmlns:";
        break;
      default: break;
    }
    out += an;
    out += "=\"";
    escape(a->value, true, out);
    out += '"';
  }
  out += '>';
  bool html = el.tag_namespace == GUMBO_NAMESPACE_HTML;
  if (html && is_void_html(name)) return;
  if (depth_left > 0) {
    bool raw = html && is_raw_text_parent(name);
    for (DomNode child : children(node)) {
      switch (child->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: serialize_into(child, out, depth_left - 1); break;
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
          if (raw) {
            out += child->v.text.text;
          } else {
            escape(child->v.text.text, false, out);
          }
          break;
        case GUMBO_NODE_COMMENT:
          out += "<!--";
          out += child->v.text.text;
          out += "-->";
          break;
        default: break;
      }
    }
  }
  out += "</";
  out += name;
  out += '>';
}

// Depth-first search in document order; the first path with a "d" attribute wins. A missing stroke
// and one that parse_color does not know both give the default colour. The depth test comes after
// the path test, so a path on the last permitted level is still found.
std::optional<std::pair<std::string, Rgb>> find_path_in(DomNode node, int depth_left) {
  if (!is_element(node)) return std::nullopt;
  if (tag(node) == std::optional<std::string>("path")) {
    auto d = attr(node, "d");
    if (!d) return std::nullopt;  // passed over with its descendants
    Rgb stroke = kPolylineDefault;
    if (auto s = attr(node, "stroke")) stroke = parse_color(*s).value_or(kPolylineDefault);
    return std::make_pair(*d, stroke);
  }
  if (depth_left <= 0) return std::nullopt;
  for (DomNode child : children(node)) {
    if (auto found = find_path_in(child, depth_left - 1)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> serialize_html(DomNode element, int max_depth) {
  if (!is_element(element)) return std::nullopt;
  std::string out;
  serialize_into(element, out, max_depth);
  return out;
}

std::optional<std::pair<std::string, Rgb>> find_path(DomNode element) { return find_path_in(element, 512); }

// Ignores the path commands: letters and commas become blanks, and the remaining numbers are
// paired as x and y. "M0,10 L20,5" yields the tokens 0, 10, 20, 5 and so the points (0,10) and
// (20,5). A token that read_number refuses is left out.
std::vector<std::pair<float, float>> path_points(std::string_view d) {
  std::string t(d);
  for (char& ch : t) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == ',') ch = ' ';
  }
  std::vector<float> nums;
  size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r' || t[i] == '\f')) ++i;
    size_t j = i;
    while (j < t.size() && !(t[j] == ' ' || t[j] == '\t' || t[j] == '\n' || t[j] == '\r' || t[j] == '\f')) ++j;
    // Trailing white space leaves an empty token, with j equal to i.
    if (j > i) {
      if (auto n = read_number(std::string_view(t).substr(i, j - i))) nums.push_back(*n);
    }
    i = j;
  }
  std::vector<std::pair<float, float>> pts;
  // Testing k + 1 drops an unpaired last number and also copes with an empty list.
  for (size_t k = 0; k + 1 < nums.size(); k += 2) pts.emplace_back(nums[k], nums[k + 1]);
  return pts;
}

std::optional<PageBitmap> decode_svg_img(std::string_view bytes) {
  ImageBudget budget;
  return decode_svg_img(bytes, budget);
}

std::optional<PageBitmap> decode_svg_img(std::string_view bytes, ImageBudget& budget) {
  if (budget.fail_svg || bytes.empty() || bytes.size() > budget.limits.max_svg_bytes) return std::nullopt;
  // From data, with no base file or address: librsvg then resolves nothing but data:
  // URLs, so an SVG can never read a local file.
  GError* err = nullptr;
  RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &err);
  if (err != nullptr) g_error_free(err);
  if (h == nullptr) return std::nullopt;
  // Releases the handle on each return below. It is declared after the null test because
  // g_object_unref needs a real object.
  struct Unref {
    RsvgHandle* h;
    ~Unref() { g_object_unref(h); }
  } unref{h};

  double w = 0, hgt = 0;
  // This call fails when width and height cannot be turned into pixels, such as percentages. The
  // viewBox then supplies the size, and without one there is nothing to derive it from.
  if (!rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hgt)) {
    gboolean has_w = FALSE, has_h = FALSE, has_vb = FALSE;
    RsvgLength lw, lh;
    RsvgRectangle vb;
    rsvg_handle_get_intrinsic_dimensions(h, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
    if (!has_vb) return std::nullopt;
    w = vb.width;
    hgt = vb.height;
  }
  if (!std::isfinite(w) || !std::isfinite(hgt) || w <= 0 || hgt <= 0) return std::nullopt;
  // Enlarges small images so that the shorter side reaches 128 pixels, by at most 8 times, and
  // never shrinks: 32x64 gets scale 4 and becomes 128x256, 10x10 stops at 80x80, and 300x200 keeps
  // its size.
  double s = 128.0 / std::max(std::min(w, hgt), 1.0);
  s = std::clamp(s, 1.0, 8.0);
  double pwd = std::ceil(w * s), phd = std::ceil(hgt * s);
  // Compared as doubles before the casts below, since converting a double that does not fit into
  // uint32_t is undefined.
  if (pwd < 1 || phd < 1 || pwd > budget.limits.max_image_side || phd > budget.limits.max_image_side) {
    return std::nullopt;
  }
  auto pw = static_cast<uint32_t>(pwd), ph = static_cast<uint32_t>(phd);
  // Asked before the surface is created, so a refused image allocates no pixels.
  if (!budget.take(pw, ph)) return std::nullopt;

  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(pw), static_cast<int>(ph));
  // Cairo reports failure through an error surface rather than a null pointer, hence the status
  // test.
  if (cairo_surface_status(surf) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surf);
    return std::nullopt;
  }
  cairo_t* cr = cairo_create(surf);
  cairo_scale(cr, s, s);
  // The viewport is in unscaled units; the cairo_scale above stretches it over the enlarged
  // surface. `err` is still null at this point, because an error from loading comes with a null
  // handle and has already returned.
  RsvgRectangle viewport{0, 0, w, hgt};
  gboolean ok = rsvg_handle_render_document(h, cr, &viewport, &err);
  if (err != nullptr) g_error_free(err);
  cairo_destroy(cr);
  // Cairo requires a flush before the surface's memory is read directly.
  cairo_surface_flush(surf);
  std::optional<PageBitmap> out;
  if (ok) {
    PageBitmap bmp;
    bmp.width = pw;
    bmp.height = ph;
    bmp.pixels.resize(static_cast<size_t>(pw) * ph * 4);
    int stride = cairo_image_surface_get_stride(surf);
    const unsigned char* data = cairo_image_surface_get_data(surf);
    for (uint32_t y = 0; y < ph; ++y) {
      // Rows are `stride` bytes apart, which may be more than pw * 4. ARGB32 pixels are
      // native-endian 32-bit words with alpha in the top byte, so shifts work on either byte
      // order. Colours are premultiplied in cairo and are converted to straight RGBA.
      const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
      for (uint32_t x = 0; x < pw; ++x) {
        uint32_t p = row[x], a = p >> 24;
        uint8_t* o = bmp.pixels.data() + (static_cast<size_t>(y) * pw + x) * 4;
        o[0] = detail::unpremultiply((p >> 16) & 0xff, a);
        o[1] = detail::unpremultiply((p >> 8) & 0xff, a);
        o[2] = detail::unpremultiply(p & 0xff, a);
        o[3] = static_cast<uint8_t>(a);
      }
    }
    out = std::move(bmp);
  }
  cairo_surface_destroy(surf);
  return out;
}

std::optional<PageBitmap> rasterize_inline_svg(DomNode element) {
  ImageBudget budget;
  return rasterize_inline_svg(element, budget);
}

// Turns the element back into markup and decodes that. HTML lets svg elements go without a
// namespace declaration, but librsvg reads XML and needs it, so it is added where the markup has
// none.
std::optional<PageBitmap> rasterize_inline_svg(DomNode element, ImageBudget& budget) {
  auto markup = serialize_html(element, budget.limits.max_depth);
  if (!markup) return std::nullopt;
  // Left as it is, since a second xmlns on the same element would be a duplicate attribute, which
  // XML rejects.
  if (markup->find("xmlns") != std::string::npos) return decode_svg_img(*markup, budget);
  std::string text = base::utf8::lossy(*markup);
  std::string with_ns;
  std::string insert = "<svg xmlns=\"" + std::string(kSvgNamespace) + "\"";
  size_t at = 0;
  while (true) {
    // Every opening svg tag is rewritten, nested ones included; "</svg" does not match because of
    // its slash. Moving on by 4 skips the "<svg" that `insert` has already supplied.
    size_t next = text.find("<svg", at);
    if (next == std::string::npos) break;
    with_ns.append(text, at, next - at);
    with_ns += insert;
    at = next + 4;
  }
  with_ns.append(text, at, std::string::npos);
  return decode_svg_img(with_ns, budget);
}

}  // namespace pagedash
