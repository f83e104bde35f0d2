/*
 * Answers page requests on a custom URI scheme from assets held in memory. Registration puts the
 * asset span and the policy into one heap state, which WebKit passes to the handler with each
 * request. The handler turns the path into a status, type and body, wraps the body in a stream and
 * finishes the request with the headers set. An unknown path and an asset that fails to decompress
 * both end as 404.
 */
#include "platform/bridge/page_scheme.h"

#include "platform/bridge/app.h"

#include <libsoup/soup.h>

namespace qel::platform {

PageResponse answer_page_request(std::span<const Asset> assets, std::string_view path) {
  const Asset* asset = find_asset(assets, path);
  if (!asset) return {404, "", ""};
  auto body = decompress_asset(*asset);
  if (!body) return {404, "", ""};
  return {200, std::string(content_type_for(asset->path)), std::move(*body)};
}

namespace {

struct SchemeState {
  std::span<const Asset> assets;
  std::string csp;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<SchemeState*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  PageResponse answer = answer_page_request(state->assets, path ? path : "/");

  // The GBytes only points at the string's bytes, so the string moves to the heap and is deleted
  // when the last reference, the stream's included, is dropped.
  auto* body = new std::string(std::move(answer.body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                       +[](gpointer p) { delete static_cast<std::string*>(p); }, body);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                        answer.status == 200 ? "OK" : "Not Found");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", state->csp.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (answer.status == 200) {
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  } else {
    // The answer's own type is empty for a 404, so a fixed one is given.
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

// The span is stored without copying the assets, so the array behind it must outlive the
// registration.
void register_page_scheme(WebKitWebContext* context, std::span<const Asset> assets, std::string csp) {
  auto* state = new SchemeState{assets, std::move(csp)};  // lives as long as the process
  std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace qel::platform
