#pragma once
// Serves the embedded web application on our own URI scheme ("qel://localhost/...").
#include "platform/bridge/assets.h"

#include <webkit2/webkit2.h>

#include <span>
#include <string>

namespace qel::platform {

struct PageResponse {
  int status;                 // 200 or 404
  std::string content_type;   // empty for 404
  std::string body;
};

// What the scheme answers for a path (pure: used by the handler and tests).
PageResponse answer_page_request(std::span<const Asset> assets, std::string_view path);

// Registers the scheme on `context`; every response carries `csp`.
void register_page_scheme(WebKitWebContext* context, std::span<const Asset> assets, std::string csp);

}  // namespace qel::platform
