#pragma once
// Blocking https GET for the updater (libsoup 3, the system's trust roots).
// Call from a worker thread only: each call makes and ends its own session.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace qel::platform {

// Every failure of the updater; what() is a sentence for the user.
class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpGetOptions {
  // Bounds connecting and each wait for data, not the whole transfer.
  std::chrono::seconds timeout{30};
  std::map<std::string, std::string> headers;
};

// Throws UpdateError unless `url` is an absolute https address.
void require_https(const std::string& url);

// GETs `url`, following at most 5 redirects, every one of them to https.
// A 2xx answer calls `on_start` with its size (nullopt when the server does
// not say), then `on_piece` for each piece of the body as it comes. A status
// outside 200-299, a body shorter than its announced size, a network or TLS
// failure throws UpdateError (so does anything the callbacks throw).
void https_get(const std::string& url, const HttpGetOptions& options,
               const std::function<void(std::optional<uint64_t>)>& on_start,
               const std::function<void(std::span<const uint8_t>)>& on_piece);

// The whole body as text; more than `limit` bytes throws UpdateError.
std::string https_get_text(const std::string& url, const HttpGetOptions& options, size_t limit);

}  // namespace qel::platform
