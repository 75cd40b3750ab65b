/*
 * Searches the web by reading the engines' result pages, and fetches single pages as plain text. A
 * search tries the engines in turn: search_body judges the response, gumbo and a small selector
 * matcher pull out the hits, and the first engine with hits ends the loop. A fetch follows
 * redirects itself, because every hop has to be resolved, checked against the blocked ranges and
 * pinned to the checked addresses before a request goes out. HTML is then reduced to text with
 * regular expressions. The shared state is function-local constants, such as compiled patterns and
 * parsed selectors.
 */
#include "agent/web.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <gumbo.h>
#include <re2/re2.h>

#include "agent/output_cap.h"
#include "base/base64.h"
#include "base/json.h"
#include "base/percent_decode.h"
#include "base/url_parts.h"
#include "base/utf8.h"

namespace agent::web {

namespace json = base::json;
namespace http = base::http;

namespace {

constexpr const char* kAcceptLanguage = "en-US,en;q=0.9";

// The second field is the error flag. A search that finds nothing still goes through ok, while
// missing arguments and failed fetches go through err.
ToolOutput ok(std::string text) { return {std::move(text), false}; }
ToolOutput err(std::string text) { return {std::move(text), true}; }

// Works on ASCII alone and ignores the locale, so the bytes of multi-byte UTF-8 characters pass
// through unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The limits apply to each request, not to the whole tool call: a search that tries both engines
// or a fetch that follows redirects can take several times the 30 seconds.
http::Request base_request() {
  http::Request r;
  r.timeouts.connect = std::chrono::seconds(15);
  r.timeouts.overall = std::chrono::seconds(30);
  r.user_agent = kUserAgent;
  return r;
}

// ---- codecs ----

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every byte other than ASCII letters and digits as "%XX".
std::string query_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: with a signed char a byte above 0x7F would shift to a negative
  // index into kHex. A space becomes %20, and a two-byte character becomes two escapes.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// ---- a small CSS selector matcher over the parsed page ----
// Type, ".class", "type.class", the descendant combinator and comma lists: what the
// engines' result pages need, nothing more.

struct Compound {
  std::string tag;  // empty: any
  // An element must carry all of them, in whatever order.
  std::vector<std::string> classes;
};
using Complex = std::vector<Compound>;  // outermost ancestor first, subject last
using SelectorList = std::vector<Complex>;

// Splits at commas, then at spaces, then at dots. ".b_caption p" gives one Complex of two
// Compounds: an empty tag with the class b_caption, then the tag p with no class.
SelectorList parse_selectors(std::string_view text) {
  SelectorList list;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string_view one = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    Complex complex;
    size_t i = 0;
    while (i < one.size()) {
      while (i < one.size() && one[i] == ' ') ++i;
      size_t j = i;
      while (j < one.size() && one[j] != ' ') ++j;
      if (j > i) {
        std::string_view token = one.substr(i, j - i);
        Compound c;
        size_t dot = token.find('.');
        // Without a dot the length is npos and the whole token is the tag. With the dot in first
        // place the tag is empty, which matches any element.
        c.tag = std::string(token.substr(0, dot));
        while (dot != std::string_view::npos) {
          size_t next = token.find('.', dot + 1);
          c.classes.emplace_back(token.substr(dot + 1, next == std::string_view::npos ? token.npos : next - dot - 1));
          dot = next;
        }
        complex.push_back(std::move(c));
      }
      i = j;
    }
    // Empty alternatives are dropped here, and matches_complex relies on that when it calls back()
    // on the selector.
    if (!complex.empty()) list.push_back(std::move(complex));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return list;
}

// Tags unknown to the parser come back empty, so a selector that names a tag cannot match them,
// while one made of classes alone still can.
std::string_view tag_name(const GumboElement& el) {
  if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
  return {};
}

// Compares whole whitespace-separated tokens, so "result" does not match an element whose only
// class is "result__a". The comparison is case-sensitive.
bool has_class(const GumboElement& el, std::string_view cls) {
  const GumboAttribute* attr = gumbo_get_attribute(&el.attributes, "class");
  if (attr == nullptr) return false;
  std::string_view v = attr->value;
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == '\n' || v[i] == '\r' || v[i] == '\f')) ++i;
    size_t j = i;
    while (j < v.size() && !(v[j] == ' ' || v[j] == '\t' || v[j] == '\n' || v[j] == '\r' || v[j] == '\f')) ++j;
    if (j > i && v.substr(i, j - i) == cls) return true;
    i = j;
  }
  return false;
}

bool matches_compound(const GumboNode* node, const Compound& c) {
  if (node == nullptr || node->type != GUMBO_NODE_ELEMENT) return false;
  const GumboElement& el = node->v.element;
  if (!c.tag.empty() && ascii_lower(c.tag) != tag_name(el)) return false;
  for (const auto& cls : c.classes) {
    if (!has_class(el, cls)) return false;
  }
  return true;
}

// The subject is tested first, then the ancestors are looked for going upwards. Taking the nearest
// matching ancestor is enough because descendant is the only combinator: it leaves the most
// ancestors for the outer parts.
bool matches_complex(const GumboNode* node, const Complex& sel) {
  if (!matches_compound(node, sel.back())) return false;
  const GumboNode* at = node->parent;
  // The condition decrements k before the body uses it. For "h2 a" the size is 2, k starts at 1
  // and the body runs once with k at 0. For a single compound it does not run.
  for (size_t k = sel.size() - 1; k-- > 0;) {
    while (at != nullptr && !matches_compound(at, sel[k])) at = at->parent;
    if (at == nullptr) return false;
    at = at->parent;
  }
  return true;
}

bool matches(const GumboNode* node, const SelectorList& list) {
  for (const auto& sel : list) {
    if (matches_complex(node, sel)) return true;
  }
  return false;
}

// Nodes that are neither elements nor the document count as leaves, and callers take null to mean
// there is nothing below.
const GumboVector* children_of(const GumboNode* node) {
  if (node->type == GUMBO_NODE_ELEMENT) return &node->v.element.children;
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  return nullptr;
}

// Calls `visit` for every descendant element matching the list, in document order,
// until it returns false (then returns false too).
template <class F>
bool for_each_match(const GumboNode* node, const SelectorList& list, F&& visit) {
  const GumboVector* kids = children_of(node);
  if (kids == nullptr) return true;
  for (unsigned i = 0; i < kids->length; ++i) {
    auto* child = static_cast<const GumboNode*>(kids->data[i]);
    // The starting node itself is not tested. A matching element is visited before its children,
    // and the walk still goes into it afterwards, so nested matches are visited too.
    if (matches(child, list) && !visit(child)) return false;
    // A false from deeper down is passed on at each level, which ends the whole walk and not just
    // this branch.
    if (!for_each_match(child, list, visit)) return false;
  }
  return true;
}

// The first descendant in document order that matches any alternative.
const GumboNode* select_first(const GumboNode* node, const SelectorList& list) {
  const GumboVector* kids = children_of(node);
  if (kids == nullptr) return nullptr;
  for (unsigned i = 0; i < kids->length; ++i) {
    auto* child = static_cast<const GumboNode*>(kids->data[i]);
    if (matches(child, list)) return child;
    if (const GumboNode* hit = select_first(child, list)) return hit;
  }
  return nullptr;
}

// Joins the texts in document order without putting anything between elements, so two adjacent
// inline elements holding "a" and "b" give "ab". Comments add nothing, as they have no children to
// walk.
void collect_text(const GumboNode* node, std::string& out) {
  switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
      out += node->v.text.text;
      return;
    default:
      break;
  }
  const GumboVector* kids = children_of(node);
  if (kids == nullptr) return;
  for (unsigned i = 0; i < kids->length; ++i) collect_text(static_cast<const GumboNode*>(kids->data[i]), out);
}

// The parser's texts are not always UTF-8 even when the page is (a hexadecimal
// character reference too large for its counter comes out as a lone byte), so what
// leaves here is made valid.
std::string text_of(const GumboNode* node) {
  std::string out;
  collect_text(node, out);
  return base::utf8::lossy(base::utf8::trim(out));
}

// A missing attribute and an empty one both come back as an empty string, and the callers treat
// them alike.
std::string attribute(const GumboNode* node, const char* name) {
  if (node->type != GUMBO_NODE_ELEMENT) return "";
  const GumboAttribute* attr = gumbo_get_attribute(&node->v.element.attributes, name);
  return attr != nullptr ? base::utf8::lossy(attr->value) : std::string();
}

struct Document {
  // The parse runs on the member copy, not on the caller's page, because gumbo's tree keeps
  // pointers into the buffer it was given. Both then live exactly as long as this object.
  explicit Document(std::string_view page) : text(base::utf8::lossy(page)) {
    options = kGumboDefaultOptions;
    options.max_errors = 0;  // parse errors are of no use here and cost time
    out = gumbo_parse_with_options(&options, text.data(), text.size());
  }
  ~Document() {
    // Must be given the options used for parsing, since gumbo releases the tree through the
    // deallocator they hold.
    if (out != nullptr) gumbo_destroy_output(&options, out);
  }
  // A copy would hold the same tree and destroy it a second time.
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  GumboOptions options;
  std::string text;
  GumboOutput* out = nullptr;
};

// The count in the heading is the number of hits kept after the limit, not the number the engine
// found.
std::string result_text(std::string_view query, std::string_view engine, const std::vector<Hit>& hits) {
  std::string out = fmt::format("# \"{}\" — {} ({}건)\n\n", query, engine, hits.size());
  for (size_t i = 0; i < hits.size(); ++i) {
    out += fmt::format("{}. {}\n   {}\n   {}\n\n", i + 1, hits[i].title, hits[i].url, hits[i].snippet);
  }
  return std::string(base::utf8::trim_end(out));
}

// ---- html_to_text ----

struct Patterns {
  std::unique_ptr<RE2> head, script, style, comment, block, tag, spaces;
  Patterns() {
    RE2::Options o;
    // 64 MiB for each pattern, shared by its compiled program and the matching caches.
    o.set_max_mem(64 << 20);
    o.set_log_errors(false);
    // The s flag lets the dot cross line breaks, and the lazy quantifier stops at the first
    // closing tag, so text between two such elements is kept.
    head = std::make_unique<RE2>("(?is)<head[^>]*>.*?</head>", o);
    script = std::make_unique<RE2>("(?is)<script[^>]*>.*?</script>", o);
    style = std::make_unique<RE2>("(?is)<style[^>]*>.*?</style>", o);
    comment = std::make_unique<RE2>("(?is)<!--.*?-->", o);
    block = std::make_unique<RE2>(
        "(?i)</?(p|div|br|li|tr|h[1-6]|section|article|header|footer|nav|ul|ol|table|blockquote)[^>]*>", o);
    tag = std::make_unique<RE2>("(?s)<[^>]+>", o);
    // The newline is left out on purpose: the line breaks put in for block tags have to survive
    // until the text is split into lines.
    spaces = std::make_unique<RE2>("[ \\t\\x0b\\x0c\\r]+", o);
  }
};

const Patterns& patterns() {
  static const Patterns p;  // thread-safe one-time initialisation
  return p;
}

// The range is checked after each digit, so v is at most 0xFFFFFFFF before the next multiplication
// and cannot overflow 64 bits. An empty string, a lone plus sign or a digit outside the base gives
// nullopt.
std::optional<uint32_t> parse_u32(std::string_view s, int base) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || d >= base) return std::nullopt;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Takes the name without "&" and ";". For "#x41" the digits "41" are read in base 16 as 65, which
// is "A". Names outside this short list give nullopt, and the caller then leaves the text as
// written.
std::optional<std::string> decode_reference(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "quot") return "\"";
  if (name == "apos" || name == "#39") return "'";
  // Becomes an ordinary space, so the later whitespace step in html_to_text can collapse it with
  // its neighbours.
  if (name == "nbsp" || name == "#160") return " ";
  std::optional<uint32_t> cp;
  if (name.size() >= 3 && name[0] == '#' && (name[1] == 'x' || name[1] == 'X')) {
    cp = parse_u32(name.substr(2), 16);
  } else if (name.size() >= 2 && name[0] == '#') {
    cp = parse_u32(name.substr(1), 10);
  } else {
    return std::nullopt;
  }
  // Values above the Unicode range and surrogates have no valid UTF-8 form, so such a reference is
  // not decoded.
  if (!cp || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return std::nullopt;
  return base::utf8::encode(static_cast<char32_t>(*cp));
}

// Goes through the text once and does not look at its own output again, so "&amp;lt;" becomes
// "&lt;" and not "<".
std::string decode_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    // Limits the search for the semicolon to the 12 bytes after the ampersand, so a stray "&" in
    // running text does not pair up with a distant one.
    size_t window_end = std::min(text.size(), amp + 1 + 12);
    if (base::utf8::is_boundary(text, window_end)) {
      std::string_view window = text.substr(amp + 1, window_end - amp - 1);
      size_t semi = window.find(';');
      if (semi != std::string_view::npos && semi >= 1) {
        if (auto decoded = decode_reference(window.substr(0, semi))) {
          out += *decoded;
          // Skips the ampersand, the name and the semicolon: for "&lt;" semi is 2, so i moves on
          // by 4.
          i = amp + 1 + semi + 1;
          continue;
        }
      }
    }
    // Not a known reference: the ampersand is kept and the scan goes on right behind it.
    out += '&';
    i = amp + 1;
  }
  return out;
}

}  // namespace

// ---- parsing and checks ----

std::optional<ParsedUrl> parse_url(std::string_view url) {
  if (url.size() < 8 || !base::utf8::is_boundary(url, 8)) return std::nullopt;
  ParsedUrl out;
  std::string head = ascii_lower(url.substr(0, 8));
  size_t rest_at;
  if (head == "https://") {
    out.https = true;
    rest_at = 8;
  } else if (head.compare(0, 7, "http://") == 0) {
    out.https = false;
    rest_at = 7;
  } else {
    return std::nullopt;
  }
  std::string_view rest = url.substr(rest_at);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Drops user information. The last "@" counts, so for "a@b@c" the host is c.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const uint16_t default_port = out.https ? 443 : 80;
  size_t colon = authority.rfind(':');
  bool split = false;
  // An IPv6 literal keeps its colons inside the brackets: its port, if any, follows "]:".
  const bool bracketed = !authority.empty() && authority.front() == '[';
  // For "[::1]:8080" the last colon sits at index 5 behind the bracket, and the host is the 3
  // characters from index 1. In "[::1]" the last colon follows another colon, so nothing is split
  // off and the brackets are stripped further down. Testing colon > 0 protects the look at the
  // character before it.
  if (colon != std::string_view::npos && colon > 0 && (authority[colon - 1] == ']') == bracketed) {
    std::string_view digits = authority.substr(colon + 1);
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      split = true;
      out.host = bracketed ? std::string(authority.substr(1, colon - 2)) : std::string(authority.substr(0, colon));
      uint64_t v = 0;
      // An empty port and one above 65535 both fall back to the scheme's default and do not make
      // the address invalid.
      bool too_big = digits.empty();
      for (char c : digits) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > 65535) {
          too_big = true;
          break;
        }
      }
      out.port = too_big ? default_port : static_cast<uint16_t>(v);
    }
  }
  if (!split) {
    std::string_view h = authority;
    while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.remove_prefix(1);
    while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.remove_suffix(1);
    out.host = std::string(h);
    out.port = default_port;
  }
  // Reached for example when a slash directly follows the scheme, which leaves an empty authority.
  if (out.host.empty()) return std::nullopt;
  return out;
}

namespace {

bool blocked_v4(uint32_t a) {  // host order
  // Compares the leading bits only: 0xAC100000 with 12 bits covers 0xAC100000 to 0xAC1FFFFF. The
  // test for zero bits avoids a shift by 32, which is undefined for a 32-bit value.
  auto in = [a](uint32_t net, int bits) { return bits == 0 || (a >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8) ||
         in(0xA9FE0000, 16) || in(0xAC100000, 12) || in(0xC0000000, 24) || in(0xC0000200, 24) ||
         in(0xC0A80000, 16) || in(0xC6120000, 15) || in(0xC6336400, 24) || in(0xCB007100, 24) || a == 0xFFFFFFFFu;
}

// Reads four bytes in network order. Each is widened to uint32_t before the shift, because a byte
// of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t v4_at(const unsigned char* b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

}  // namespace

// Tries the text as IPv4, then as IPv6, and blocks whatever is neither, so a host name must be
// resolved before it comes here. IPv6 forms that embed an IPv4 address are judged by that inner
// address, using the same table.
bool is_blocked_ip(std::string_view address) {
  std::string text(address);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return blocked_v4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return true;  // not an address: never connect
  const unsigned char* b = v6.s6_addr;
  static const unsigned char zero[16] = {0};
  if (std::memcmp(b, zero, 16) == 0) return true;                     // ::
  if (std::memcmp(b, zero, 15) == 0 && b[15] == 1) return true;       // ::1
  // The mask ignores the lowest bit, so a first byte of 0xFC or 0xFD matches.
  if ((b[0] & 0xFE) == 0xFC) return true;                             // fc00::/7
  // The prefix is ten bits long: the whole first byte and the top two bits of the second, which
  // therefore runs from 0x80 to 0xBF.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;             // fe80::/10
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b, mapped, 12) == 0) return blocked_v4(v4_at(b + 12));  // ::ffff:0:0/96
  // Translation prefixes carry an IPv4 address that a gateway will connect to.
  static const unsigned char nat64[12] = {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(b, nat64, 12) == 0) return blocked_v4(v4_at(b + 12));  // 64:ff9b::/96
  // Here the IPv4 address follows directly after the two prefix bytes, not at the end as in the
  // two forms above.
  if (b[0] == 0x20 && b[1] == 0x02) return blocked_v4(v4_at(b + 2));      // 2002::/16 (6to4)
  return false;
}

base::Result<std::vector<std::string>> system_resolve(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  // On failure there is no result list to free, so returning early leaks nothing.
  if (rc != 0) return base::Error(::gai_strerror(rc));
  std::vector<std::string> out;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {0};
    if (ai->ai_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, buf, sizeof buf);
    } else if (ai->ai_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, buf, sizeof buf);
    } else {
      continue;
    }
    // Drops repeats but keeps the resolver's order.
    if (std::find(out.begin(), out.end(), buf) == out.end()) out.emplace_back(buf);
  }
  ::freeaddrinfo(res);
  return out;
}

// ---- html_to_text ----

std::string html_to_text(std::string_view html) {
  // The order of the steps matters. Head, script and style go first with their contents, because
  // stripping only their tags would leave code in the text. Block tags must turn into newlines
  // before the general tag pattern removes them.
  const Patterns& p = patterns();
  std::string s(html);
  RE2::GlobalReplace(&s, *p.head, " ");
  RE2::GlobalReplace(&s, *p.script, " ");
  RE2::GlobalReplace(&s, *p.style, " ");
  RE2::GlobalReplace(&s, *p.comment, " ");
  RE2::GlobalReplace(&s, *p.block, "\n");
  RE2::GlobalReplace(&s, *p.tag, "");
  // Runs after the tags are gone, so an escaped "&lt;b&gt;" comes out as the visible text "<b>"
  // and is not stripped as a tag. Whitespace is collapsed afterwards, so decoded spaces are
  // included.
  s = decode_references(s);
  RE2::GlobalReplace(&s, *p.spaces, " ");

  // One line per text line; blank lines between them collapse so that paragraphs end
  // up one line apart and a longer run of blank lines leaves one empty line.
  std::string out;
  out.reserve(s.size());
  size_t blank_run = 0;
  size_t start = 0;
  std::string_view all = s;
  // The bound includes the end of the text, so the piece after the last newline is handled too.
  while (start <= all.size()) {
    size_t nl = all.find('\n', start);
    std::string_view line = all.substr(start, nl == std::string_view::npos ? all.npos : nl - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = base::utf8::trim(line);
    if (t.empty()) {
      // Writes a newline on exactly the second blank line of a run. One blank line between a and b
      // gives "a\nb", while two, three or more give "a\n\nb".
      if (++blank_run == 2) out += '\n';
    } else {
      blank_run = 0;
      out.append(t);
      out += '\n';
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::string(base::utf8::trim(out));
}

// ---- search ----

std::vector<Hit> duckduckgo_hits(std::string_view page, size_t limit) {
  static const SelectorList results = parse_selectors("div.result, div.web-result");
  static const SelectorList link_sel = parse_selectors("a.result__a");
  static const SelectorList snippet_sel = parse_selectors(".result__snippet");
  Document doc(page);
  std::vector<Hit> hits;
  for_each_match(doc.out->document, results, [&](const GumboNode* r) {
    if (hits.size() >= limit) return false;
    const GumboNode* link = select_first(r, link_sel);
    if (link == nullptr) return true;
    std::string href = attribute(link, "href");
    // Links through y.js are skipped without counting towards the limit.
    if (href.empty() || href.find("y.js") != std::string::npos) return true;
    std::string url;
    if (size_t u = href.find("uddg="); u != std::string::npos) {
      std::string_view v = std::string_view(href).substr(u + 5);
      // The value is cut at "&" before it is decoded, because an ampersand belonging to the target
      // is still escaped at this point: "a%26b&x=1" is cut to "a%26b" and then decoded to "a&b".
      v = v.substr(0, v.find('&'));
      url = base::utf8::lossy(base::percent_decode(v));
    } else if (href.rfind("//", 0) == 0) {
      url = "https://" + href.substr(2);
    } else {
      url = href;
    }
    std::string title = text_of(link);
    const GumboNode* sn = select_first(r, snippet_sel);
    std::string snippet = sn ? text_of(sn) : "";
    if (!title.empty() && !url.empty()) hits.push_back(Hit{std::move(title), std::move(url), std::move(snippet)});
    // Returning false ends the walk as soon as the limit is reached, so the rest of the page is
    // not searched.
    return hits.size() < limit;
  });
  return hits;
}

std::vector<Hit> bing_hits(std::string_view page, size_t limit) {
  static const SelectorList results = parse_selectors("li.b_algo");
  static const SelectorList link_sel = parse_selectors("h2 a");
  // select_first goes by position in the document, not by the order of these alternatives, so a
  // .b_caption element is found before a p inside it.
  static const SelectorList snippet_sel = parse_selectors(".b_caption p, p.b_lineclamp2, .b_caption");
  static const std::string click_marker = std::string(kBingClickDomain) + "/ck/";
  Document doc(page);
  std::vector<Hit> hits;
  for_each_match(doc.out->document, results, [&](const GumboNode* r) {
    if (hits.size() >= limit) return false;
    const GumboNode* link = select_first(r, link_sel);
    if (link == nullptr) return true;
    std::string title = text_of(link);
    std::string href = attribute(link, "href");
    std::string url = href;
    if (href.find(click_marker) != std::string::npos) {
      size_t m = href.find("&u=a1");
      if (m == std::string::npos) m = href.find("?u=a1");
      if (m != std::string::npos) {
        // Five is the length of "&u=a1" and of "?u=a1" up to the last marker character, so v
        // starts at the encoded target.
        std::string_view v = std::string_view(href).substr(m + 5);
        v = v.substr(0, v.find('&'));
        auto decoded = base::base64::decode(v, base::base64::kEitherAlphabet);
        // The decoded target replaces the link only if it is valid UTF-8 and starts with "http".
        // Otherwise the engine's click address stays as the hit's url.
        if (decoded && base::utf8::is_valid(*decoded) && decoded->rfind("http", 0) == 0) url = *decoded;
      }
    }
    if (title.empty() || url.rfind("http", 0) != 0) return true;
    const GumboNode* sn = select_first(r, snippet_sel);
    std::string snippet = sn ? text_of(sn) : "";
    hits.push_back(Hit{std::move(title), std::move(url), std::move(snippet)});
    return hits.size() < limit;
  });
  return hits;
}

// A missing page means failure, with the reason in the second field. An empty page is not a
// failure: it yields no hits, and the caller reports it as having no results.
SearchBody search_body(const base::Result<http::Response>& outcome) {
  if (!outcome) return {std::nullopt, fmt::format("요청 실패: {}", outcome.error().outermost())};
  const http::Response& r = *outcome;
  // Comes before the general status check: 202 is below 400 and would otherwise be parsed as a
  // result page, and 429 would get the plain HTTP message.
  if (r.status == 429 || r.status == 202) return {std::nullopt, "봇 챌린지(일시 차단)"};
  if (r.status >= 400) return {std::nullopt, fmt::format("요청 실패: HTTP {}", r.status)};
  // An oversized page is not parsed in part but treated as empty, which sends the search on to the
  // next engine if there is one.
  if (r.truncated || r.body.size() > kSearchBodyCap) return {std::string(), ""};
  return {base::utf8::lossy(r.body), ""};
}

ToolOutput search_with(const Json& arguments, const WebEnv& env) {
  auto query = json::get_string(arguments, "query");
  if (!query) return err("query 누락");
  size_t limit = 8;
  if (const Json* m = json::member(arguments, "max_results")) {
    // Zero becomes 1 and 50 becomes 20. The minimum is taken in 64 bits before the cast, and a
    // value that is not a count leaves the default of 8.
    if (auto n = json::as_count(*m)) limit = *n == 0 ? 1 : static_cast<size_t>(std::min<uint64_t>(*n, 20));
  }
  enum class Engine { DuckDuckGo, Bing };
  // Both engines are tried unless one is named, so "auto" and unknown values keep this order.
  std::vector<Engine> order{Engine::DuckDuckGo, Engine::Bing};
  if (auto e = json::get_string(arguments, "engine")) {
    if (*e == "ddg" || *e == "duckduckgo") order = {Engine::DuckDuckGo};
    if (*e == "bing") order = {Engine::Bing};
  }
  // Holds only the latest failure: when both engines fail, the final message gives the reason of
  // the second.
  std::string remembered;
  for (Engine engine : order) {
    const char* name = engine == Engine::DuckDuckGo ? "duckduckgo" : "bing";
    http::Request req;
    if (engine == Engine::DuckDuckGo) {
      req = http::form_post(env.duckduckgo_base + "/html/", {{"q", *query}, {"kl", "us-en"}, {"kp", "-2"}});
    } else {
      req.url = fmt::format("{}/search?q={}&setlang=en", env.bing_base, query_encode(*query));
    }
    http::Request base = base_request();
    // Only these two fields are copied, because assigning the whole base request would wipe out
    // what form_post has set up.
    req.timeouts = base.timeouts;
    req.user_agent = base.user_agent;
    req.max_redirects = 5;
    // One byte above the cap, so a page of exactly the permitted size can be told from one that is
    // too large.
    req.body_cap = kSearchBodyCap + 1;
    req.headers.insert(req.headers.begin(), {"Accept-Language", kAcceptLanguage});
    SearchBody body = search_body(http::fetch(req));
    if (!body.page) {
      remembered = fmt::format("{}: {}", name, body.failure);
      continue;
    }
    std::vector<Hit> hits =
        engine == Engine::DuckDuckGo ? duckduckgo_hits(*body.page, limit) : bing_hits(*body.page, limit);
    if (hits.empty()) {
      remembered = fmt::format("{}: 결과 없음", name);
      continue;
    }
    return ok(result_text(*query, name, hits));
  }
  // Reported through ok, so the model reads it as an answer with advice on what to try next and
  // not as a failed call.
  return ok(fmt::format(
      "(검색 결과 없음 — {}. 다른 키워드/engine 으로 재시도하거나, 아는 URL 을 web_fetch 로 직접 읽으세요.)", remembered));
}

// ---- fetch ----

ToolOutput fetch_with(const Json& arguments, const WebEnv& env) {
  auto url = json::get_string(arguments, "url");
  if (!url) return err("url 누락");
  if (!parse_url(*url)) return err("http(s) URL 만 지원합니다");
  std::string current = *url;
  constexpr int kMaxHops = 6;
  // At most six requests are sent. A redirect on the first five is followed, and one on the sixth
  // is an error.
  for (int hop = 1;; ++hop) {
    auto ours = parse_url(current);
    // The request goes to what the HTTP facility's own parser makes of the address, so
    // the host checked below is the host connected to.
    auto parts = ours ? base::url::parse_http_url(current) : std::nullopt;
    if (!ours || !parts) return err("URL 파싱 실패");
    const std::string& host = parts->host;
    std::vector<std::string> addresses;
    in6_addr probe{};
    // A literal address needs no lookup, but it goes through the same check below as resolved
    // ones.
    bool literal = ::inet_pton(AF_INET, host.c_str(), &probe) == 1 || ::inet_pton(AF_INET6, host.c_str(), &probe) == 1;
    if (literal) {
      addresses.push_back(host);
    } else {
      auto resolved = env.resolve(host, parts->port);
      if (!resolved) return err(fmt::format("호스트 해석 실패({}): {}", host, resolved.error().outermost()));
      addresses = std::move(*resolved);
      if (addresses.empty()) return err(fmt::format("호스트 해석 결과 없음: {}", host));
    }
    for (const auto& a : addresses) {
      // One blocked address is enough to refuse the host, even if its other addresses are
      // acceptable, since the connection could go to any of them.
      if (env.blocked(a)) return err(fmt::format("사설/내부 주소 접근 차단: {} → {}", host, a));
    }
    http::Request req = base_request();
    req.url = parts->url;
    // The client must not follow redirects by itself, or the new target would be contacted without
    // going through the checks at the top of this loop.
    req.max_redirects = 0;
    req.body_cap = kFetchBodyCap;
    req.headers = {{"Accept", "text/html,application/json,text/plain,*/*;q=0.8"}, {"Accept-Language", kAcceptLanguage}};
    // Connect only to the addresses just checked: a second lookup by the client could
    // answer differently.
    req.pins.push_back(http::Pin{host.find(':') != std::string::npos ? "[" + host + "]" : host, parts->port, addresses});
    // Through a proxy it would be the proxy that looks up the host and connects, and the pinned
    // addresses would have no effect.
    req.no_proxy = true;
    auto resp = http::fetch(req);
    if (!resp) return err(fmt::format("요청 실패: {}", resp.error().outermost()));
    const int status = resp->status;
    if (status >= 400) return err(fmt::format("HTTP {} — 페이지를 가져오지 못함", status));
    // Errors have already returned, so this covers the 3xx range as a whole. A status in it
    // without a Location header ends in the error branch below.
    if (status >= 300) {
      if (hop >= kMaxHops) return err(fmt::format("리다이렉트 {}회 초과", kMaxHops));
      std::string location = resp->header("Location").value_or("");
      const char* scheme = ours->https ? "https" : "http";
      if (location.rfind("http://", 0) == 0 || location.rfind("https://", 0) == 0) {
        current = location;
      } else if (location.rfind("//", 0) == 0) {
        current = fmt::format("{}://{}", current.rfind("https", 0) == 0 ? "https" : "http", location.substr(2));
      } else if (location.rfind("/", 0) == 0) {
        const uint16_t def = ours->https ? 443 : 80;
        current = ours->port == def ? fmt::format("{}://{}{}", scheme, ours->host, location)
                                    : fmt::format("{}://{}:{}{}", scheme, ours->host, ours->port, location);
      } else {
        // Locations relative to the current path, such as "next.html", are not resolved and end
        // the fetch here.
        return err(fmt::format("리다이렉트({}) Location 처리 실패", status));
      }
      continue;
    }
    std::string type = ascii_lower(resp->header("Content-Type").value_or(""));
    bool is_html = type.find("text/html") != std::string::npos || type.find("xhtml") != std::string::npos;
    // A response without a content type is accepted and read as plain text, because only an html
    // or xhtml type sets is_html.
    bool accepted = is_html || type.find("application/json") != std::string::npos ||
                    type.find("text/plain") != std::string::npos || type.rfind("text/", 0) == 0 || type.empty();
    if (!accepted) return err(fmt::format("지원하지 않는 콘텐츠 타입({}) — HTML/JSON/텍스트만 읽습니다", type));
    // The byte limit may fall inside a multi-byte character, so the cut comes before the
    // conversion that makes the text valid.
    std::string text = base::utf8::lossy(std::string_view(resp->body).substr(0, kFetchBodyCap));
    if (is_html) text = html_to_text(text);
    // Capped after the HTML is reduced, so the limit is spent on readable text and not on markup.
    std::string capped = cap_output(base::utf8::trim(text));
    // The heading shows the address the text finally came from, which after redirects differs from
    // the one asked for.
    return ok(fmt::format("# {}\n\n{}", current, capped));
  }
}

// Uses a default WebEnv. The engines' base addresses, the resolver and the address check come from
// that object, so search_with and fetch_with can be run with others.
ToolOutput search(const Json& arguments) { return search_with(arguments, WebEnv{}); }
ToolOutput fetch(const Json& arguments) { return fetch_with(arguments, WebEnv{}); }

}  // namespace agent::web
