#pragma once
// What the pairing modal shows as a QR code: the pairing page of the code, with a
// fragment telling a device on the local network which node to reach and where, and its
// QR module matrix.
//
//   const PairQr& qr = pair_qr(code);   // UI thread; encodes once per code
//   if (qr.matrix) draw(*qr.matrix);    // else an empty box
//
// A browser never sends the fragment to the web host; a device reads it from the last
// "#n=" (node ids and addresses hold no "#").

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace brackwin::relay_node {

// The host of the maker's pairing page (a build setting).
std::string_view pair_web_host();

// "https://<host>/p?c=<code>" with the code as it is, unescaped.
std::string pair_page(std::string_view host, std::string_view code);

// The pairing page followed by "#n=<node id>" and, when `addr_file_text` is the address
// file of that node, "&a=<addr>,…": loopback addresses only when there is nothing else,
// at most four, in file order; then "&k=<secret>", the open pairing's secret the device
// proves it holds (never sent to the web host: it is in the fragment).
std::string pair_payload(std::string_view host, std::string_view code, std::string_view node_id,
                         std::string_view addr_file_text, std::string_view secret_hex = {});

// A QR symbol without quiet zone: width × width modules, row by row, true = dark.
struct QrMatrix {
  int width = 0;
  int version = 0;
  char level = 'M';
  std::vector<bool> dark;
  bool at(int x, int y) const { return dark[static_cast<size_t>(y) * width + x]; }
};

// Error level M, the encoder's own segment modes, the smallest version that fits.
base::Result<QrMatrix> encode_qr(std::string_view payload);

struct PairQr {
  std::string code;
  std::string secret;  // the pairing secret the payload carries
  std::string payload;
  base::Result<QrMatrix> matrix = base::Error("no code");
};

// The payload and matrix for `code` with this process's node id, address file and open
// pairing's secret; kept until a different code or secret is asked for.
const PairQr& pair_qr(const std::string& code);
// How many times pair_qr encoded (a frame asking for the same code again does not).
uint64_t pair_qr_encodings();

// The matrix as a binary greyscale image (PGM): `module_px` per module inside a
// `border_px` white border.
std::string qr_pgm(const QrMatrix& matrix, int module_px = 6, int border_px = 24);

}  // namespace brackwin::relay_node
