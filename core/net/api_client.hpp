#pragma once
// The launcher server client: the server's base URL and the shared HTTP client. Copies keep their
// own URL and share the client.

#include "core/net/http.hpp"
#include "core/net/url.hpp"

namespace launcher_core {

struct ApiClient {
  Url base_url;
  HttpClient http_client;
};

}  // namespace launcher_core
