#pragma once
// The web application's files, compressed at build time and served from memory.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qel::platform {

struct Asset {
  const char* path;                 // URL path, e.g. "/index.html"
  const unsigned char* compressed;  // one brotli stream
  size_t compressed_size;
  size_t raw_size;
};

// Defined by the generated source of the build (sorted by path).
std::span<const Asset> embedded_assets();

// Looks a URL path up in a sorted table; "/" means "/index.html".
const Asset* find_asset(std::span<const Asset> table, std::string_view path);

// Decompresses one asset; nullopt when the stream is damaged.
std::optional<std::string> decompress_asset(const Asset& asset);

// The content type for a path, from its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace qel::platform
