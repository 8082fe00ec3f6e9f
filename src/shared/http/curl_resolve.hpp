// The name lookup of a libcurl request, made by our own resolver so that a stop cuts it (libcurl's
// threaded resolver cannot be cut and would hold the end).
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "core/result.hpp"

namespace zt::http {

struct CurlSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// The addresses of the URL's host for libcurl ("host:port:addr,addr"), looked up by our resolver so
// that the stop cuts the lookup. Nothing when there is nothing to look up (a numeric host, a proxy
// that looks names up itself) or when the lookup failed for another reason than the stop: libcurl
// then tries with the system's resolver and reports what it finds.
// At most `limit` (10 s when zero); "http.stopped" when the stop cut it.
// `should_stop`, when set, is asked as the lookup goes and ends it as the stop does.
[[nodiscard]] Result<CurlSlist> resolve_for_curl(const std::string& url, const std::stop_token& stop,
                                                 std::chrono::milliseconds limit,
                                                 const std::function<bool()>& should_stop = {});

}  // namespace zt::http
