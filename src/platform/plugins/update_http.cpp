/*
 * Downloads over https and gives the body to the caller in pieces. https_get checks the first
 * address and follows redirects by its own loop, so that each new address passes the same check.
 * Once a success status arrives it announces the size, then streams the body while counting it
 * against that size. https_get_text builds on it and collects a bounded answer in memory. Failures
 * are thrown as UpdateError.
 */
#include "platform/plugins/update_http.h"
#include "platform/runtime/thread_context.h"

#include <libsoup/soup.h>

#include <cctype>
#include <vector>

namespace qel::platform {

namespace {

// The hop counter starts at 0 and a redirect at hop 5 throws, so five redirects are followed and
// at most six requests are sent.
constexpr int kMaxRedirects = 5;
constexpr size_t kPieceSize = 64 * 1024;

// An address that does not parse or has no host counts as not https; the scheme may be in any
// letter case.
bool is_https(const char* url) {
  g_autoptr(GUri) uri = g_uri_parse(url, G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  return scheme && g_ascii_strcasecmp(scheme, "https") == 0 && host && *host;
}


}  // namespace

void require_https(const std::string& url) {
  if (!is_https(url.c_str())) throw UpdateError("Update addresses must use https: " + url);
}

// on_start runs once, after the redirects, and may throw to stop before the body is read. Pieces
// are passed on before the end is known, so the data is complete only when this returns without
// throwing.
void https_get(const std::string& url, const HttpGetOptions& options,
               const std::function<void(std::optional<uint64_t>)>& on_start,
               const std::function<void(std::span<const uint8_t>)>& on_piece) {
  require_https(url);
  // Declared before the session, so it is destroyed after it.
  platform::ThreadMainContext thread_context;
  g_autoptr(SoupSession) session = soup_session_new_with_options(
      "timeout", static_cast<guint>(options.timeout.count()), "user-agent", "qel-desktop/" QEL_VERSION, nullptr);
  // The bytes as served: a signature is made over the file, not a decoding of it.
  soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_DECODER);

  std::string current = url;
  for (int hop = 0;; ++hop) {
    g_autoptr(SoupMessage) message = soup_message_new("GET", current.c_str());
    if (!message) throw UpdateError("Not a valid update address: " + current);
    // Otherwise libsoup would follow redirects itself and the https check below would not see
    // them.
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* request_headers = soup_message_get_request_headers(message);
    for (const auto& [name, value] : options.headers)
      soup_message_headers_replace(request_headers, name.c_str(), value.c_str());

    g_autoptr(GError) error = nullptr;
    // A body comes back for error statuses too, so null means a transport failure and the status
    // is tested separately.
    g_autoptr(GInputStream) body = soup_session_send(session, message, nullptr, &error);
    if (!body) throw UpdateError(std::string("The request to the update server failed: ") + error->message);

    guint status = soup_message_get_status(message);
    SoupMessageHeaders* response_headers = soup_message_get_response_headers(message);
    if (SOUP_STATUS_IS_REDIRECTION(status)) {
      const char* location = soup_message_headers_get_one(response_headers, "Location");
      if (!location) throw UpdateError("Update server returned HTTP " + std::to_string(status));
      if (hop >= kMaxRedirects) throw UpdateError("The update server redirected too many times");
      g_autoptr(GUri) next = g_uri_parse_relative(soup_message_get_uri(message), location, G_URI_FLAGS_NONE, nullptr);
      if (!next) throw UpdateError("The update server redirected to an invalid address");
      g_autofree char* text = g_uri_to_string(next);
      if (!is_https(text)) throw UpdateError(std::string("The update server redirected to an address that is not https: ") + text);
      current = text;
      continue;
    }
    if (status < 200 || status > 299) throw UpdateError("Update server returned HTTP " + std::to_string(status));

    std::optional<uint64_t> size;
    // Only a declared content length gives a size; a chunked answer leaves it empty, and the
    // length checks are then skipped.
    if (soup_message_headers_get_encoding(response_headers) == SOUP_ENCODING_CONTENT_LENGTH)
      size = static_cast<uint64_t>(soup_message_headers_get_content_length(response_headers));
    on_start(size);

    std::vector<uint8_t> buffer(kPieceSize);
    uint64_t received = 0;
    for (;;) {
      gssize n = g_input_stream_read(body, buffer.data(), buffer.size(), nullptr, &error);
      if (n < 0) throw UpdateError(std::string("The download failed: ") + error->message);
      if (n == 0) break;
      received += static_cast<uint64_t>(n);
      // Tested before on_piece, so the caller does not receive a piece that goes past the
      // announced size.
      if (size && received > *size) throw UpdateError("The download is longer than the server announced");
      on_piece(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
    }
    // A connection may close early and still look like a normal end of stream; the count tells
    // them apart.
    if (size && received != *size)
      throw UpdateError("The download ended early (" + std::to_string(received) + " of " + std::to_string(*size) +
                        " bytes)");
    g_input_stream_close(body, nullptr, nullptr);
    return;
  }
}

// The limit is tested against the announced size and again while reading, as the size may be
// absent. It is inclusive: with a limit of 10 and 8 bytes held, a piece of 2 fits and one of 3
// throws.
std::string https_get_text(const std::string& url, const HttpGetOptions& options, size_t limit) {
  std::string text;
  https_get(
      url, options,
      [&](std::optional<uint64_t> size) {
        if (size && *size > limit) throw UpdateError("The update server's answer is too large");
      },
      [&](std::span<const uint8_t> piece) {
        if (text.size() + piece.size() > limit) throw UpdateError("The update server's answer is too large");
        text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      });
  return text;
}

}  // namespace qel::platform
