/*
 * Turns a pairing code into the text a device scans and into the QR modules that show it.
 * pair_qr() gathers the open pairing's secret, the node id and the address file, has
 * pair_payload() join them and encode_qr() encode the result with libqrencode. The outcome stays
 * in one process-wide cache, guarded by a mutex, until the code or the secret changes. qr_pgm()
 * draws a given matrix as an image and touches no shared state.
 */
#include "brackwin/relay_node/pair_qr.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/file_io.h"
#include "base/json.h"
#include "brackwin/relay_node/admission.h"
#include "brackwin/relay_node/relay_node.h"
#include "brackwin_core/session.h"

#ifndef BRACKWIN_PAIR_WEB_HOST
// Used only when the build does not define the host itself.
#define BRACKWIN_PAIR_WEB_HOST "pair.brackwin.example"
#endif

namespace brackwin::relay_node {

namespace {

constexpr size_t kMaxAddrs = 4;

bool is_loopback(std::string_view addr) { return addr.starts_with("127.") || addr.starts_with("[::1]:"); }

// The direct addresses of `node_id` from its address file; none when the file is of
// another node or unreadable.
std::vector<std::string> node_addrs(std::string_view node_id, std::string_view addr_file_text) {
  auto doc = base::json::parse(addr_file_text);
  if (!doc || base::json::get_string(*doc, "node").value_or("") != node_id) return {};
  const base::json::Json* addrs = base::json::get_array(*doc, "addrs");
  if (!addrs) return {};
  std::vector<std::string> local, loopback;
  for (const auto& value : *addrs) {
    auto addr = base::json::as_string(value);
    // Separators of the fragment would split an address.
    if (!addr || addr->empty() || addr->find_first_of("#&,") != std::string::npos) continue;
    (is_loopback(*addr) ? loopback : local).push_back(*addr);
  }
  // A device on another machine cannot use a loopback address; it is only worth
  // showing when the node has nothing else.
  auto& chosen = local.empty() ? loopback : local;
  // Cuts from the end, so the addresses listed first in the file are kept.
  if (chosen.size() > kMaxAddrs) chosen.resize(kMaxAddrs);
  return chosen;
}

struct QrCache {
  std::mutex mu;
  PairQr last;
  bool filled = false;
  uint64_t encodings = 0;
};

// Allocated once and never freed, so references handed out by pair_qr() stay valid while the
// process shuts down.
QrCache& cache() {
  static QrCache* c = new QrCache();
  return *c;
}

}  // namespace

std::string_view pair_web_host() { return BRACKWIN_PAIR_WEB_HOST; }

std::string pair_page(std::string_view host, std::string_view code) {
  std::string page = "https://";
  page += host;
  page += "/p?c=";
  page += code;
  return page;
}

// For node N with addresses A and B and secret S, the page is followed by "#n=N&a=A,B&k=S".
// Without a node id the result is the page alone, and the secret is left out too.
std::string pair_payload(std::string_view host, std::string_view code, std::string_view node_id,
                         std::string_view addr_file_text, std::string_view secret_hex) {
  std::string payload = pair_page(host, code);
  if (node_id.empty()) return payload;
  payload += "#n=";
  payload += node_id;
  auto addrs = node_addrs(node_id, addr_file_text);
  for (size_t i = 0; i < addrs.size(); ++i) {
    payload += i == 0 ? "&a=" : ",";
    payload += addrs[i];
  }
  if (!secret_hex.empty()) {
    payload += "&k=";
    payload += secret_hex;
  }
  return payload;
}

base::Result<QrMatrix> encode_qr(std::string_view payload) {
  std::string text(payload);
  // The encoder takes a C string and would silently stop at the first NUL.
  if (text.find('\0') != std::string::npos) return base::Error("QR 인코딩 실패: NUL in data");
  // Cleared first, so that a failure does not report an error left by an earlier call.
  errno = 0;
  // The final 1 keeps letter case; with 0 the library would turn lowercase letters into capitals
  // and change the payload.
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                  QRcode_free);
  if (!code) {
    int err = errno;
    return base::Error(std::string("QR 인코딩 실패: ") + (err ? std::strerror(err) : "unknown"));
  }
  QrMatrix m;
  m.width = code->width;
  m.version = code->version;
  m.level = 'M';
  m.dark.resize(static_cast<size_t>(m.width) * m.width);
  // Only the lowest bit of a module byte is its colour; the other bits describe its role in the
  // symbol.
  for (size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = (code->data[i] & 1) != 0;
  return m;
}

// The reference points into the cache and is used after the lock is released. A call with another
// code or secret rewrites the same object, so callers stay on one thread and copy what they want
// to keep.
const PairQr& pair_qr(const std::string& code) {
  QrCache& c = cache();
  std::lock_guard lock(c.mu);
  std::string secret = pairing_secret_hex();
  // The secret turns empty when the pairing window closes, so the same code is then encoded again
  // without "&k=". A failed encoding is cached like a good one and is not retried for the same
  // pair.
  if (c.filled && c.last.code == code && c.last.secret == secret) return c.last;
  std::string node = NODE_ID.get();
  std::string addr_text;
  if (!node.empty()) {
    auto text = base::read_whole_file(addr_file(brackwin_core::session::data_dir()));
    if (text) addr_text = std::move(*text);
  }
  c.last.code = code;
  c.last.secret = secret;
  c.last.payload = pair_payload(pair_web_host(), code, node, addr_text, secret);
  c.last.matrix = encode_qr(c.last.payload);
  c.filled = true;
  ++c.encodings;
  return c.last;
}

uint64_t pair_qr_encodings() {
  QrCache& c = cache();
  std::lock_guard lock(c.mu);
  return c.encodings;
}

std::string qr_pgm(const QrMatrix& matrix, int module_px, int border_px) {
  // A symbol 21 modules wide at 6 px with a 24 px border gives 21 * 6 + 2 * 24 = 174 pixels a
  // side.
  int side = matrix.width * module_px + 2 * border_px;
  std::string out = "P5\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
  size_t header = out.size();
  // All pixels start white, so the border and light modules are done and the loops paint only dark
  // ones.
  out.resize(header + static_cast<size_t>(side) * side, static_cast<char>(255));
  for (int y = 0; y < matrix.width; ++y) {
    for (int x = 0; x < matrix.width; ++x) {
      if (!matrix.at(x, y)) continue;
      for (int dy = 0; dy < module_px; ++dy) {
        size_t row = header + static_cast<size_t>(border_px + y * module_px + dy) * side;
        for (int dx = 0; dx < module_px; ++dx) out[row + border_px + x * module_px + dx] = 0;
      }
    }
  }
  return out;
}

}  // namespace brackwin::relay_node
