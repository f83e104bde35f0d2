/*
 * Serves the embedded page's files: a request path is looked up in the table by binary search, the
 * entry found is unpacked from its brotli stream, and the path's extension gives the content type.
 * The three steps share no state. The lookup relies on the table being sorted by the byte order of
 * its paths.
 */
#include "platform/bridge/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace qel::platform {

const Asset* find_asset(std::span<const Asset> table, std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const Asset& a, std::string_view p) { return std::string_view(a.path) < p; });
  if (it == table.end() || std::string_view(it->path) != path) return nullptr;
  return &*it;
}

// The buffer is sized from `raw_size` up front. `decoded` goes in as the room available and comes
// back as the bytes written, so a stream that unpacks to fewer bytes than recorded is refused too.
std::optional<std::string> decompress_asset(const Asset& asset) {
  std::string out(asset.raw_size, '\0');
  size_t decoded = asset.raw_size;
  auto rc = BrotliDecoderDecompress(asset.compressed_size, asset.compressed, &decoded,
                                    reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.raw_size) return std::nullopt;
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"}, {".webp", "image/webp"},
      {".ico", "image/x-icon"}, {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"}, {".wasm", "application/wasm"}, {".map", "application/json"},
  };
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot counts only after the last slash: "/v1.2/readme" has no extension and gets the fallback
  // type.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    auto ext = path.substr(dot);
    for (auto& [e, t] : types) {
      // Only the path's side is lowered, so the table's extensions must be lower case.
      if (ext.size() == e.size() && std::equal(ext.begin(), ext.end(), e.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
          }))
        return t;
    }
  }
  return "application/octet-stream";
}

}  // namespace qel::platform
