/*
 * Splits a URL with libcurl's own parser, looks the host up through net::resolve and writes the
 * addresses as one CURLOPT_RESOLVE entry, which fetch gives to its transfer. An empty list leaves
 * the lookup to libcurl, so a URL that does not parse is also left for libcurl to report;
 * "http.stopped" is the one error made here.
 */
#include "shared/http/curl_resolve.hpp"

#include <arpa/inet.h>

#include <cstdlib>

#include "net/resolve.hpp"

namespace zt::http {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;

// A variable set to an empty string counts as unset.
bool proxy_in_environment() {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

Result<CurlSlist> resolve_for_curl(const std::string& url, const std::stop_token& stop,
                                   std::chrono::milliseconds limit,
                                   const std::function<bool()>& should_stop) {
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return CurlSlist();
  char* host_part = nullptr;
  char* port_part = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host_part, 0) != CURLUE_OK || !host_part)
    return CurlSlist();
  std::string host(host_part);
  curl_free(host_part);
  // CURLU_DEFAULT_PORT fills in the scheme's port, 443 for an https URL that names none; without
  // it such a URL would give no port and skip the lookup.
  if (curl_url_get(handle.get(), CURLUPART_PORT, &port_part, CURLU_DEFAULT_PORT) != CURLUE_OK || !port_part)
    return CurlSlist();
  const std::string port(port_part);
  curl_free(port_part);
  if (host.empty() || host.front() == '[' || proxy_in_environment()) return CurlSlist();
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return CurlSlist();
  const long port_number = std::strtol(port.c_str(), nullptr, 10);
  if (port_number <= 0 || port_number > 65535) return CurlSlist();

  if (limit.count() <= 0) limit = std::chrono::seconds(10);
  net::StopWake wake(stop);
  auto found = net::resolve(host, static_cast<std::uint16_t>(port_number), limit, &wake, &should_stop);
  if (!found) {
    if (found.error().key == "io.stopped") return std::unexpected(Fail("http.stopped"));
    return CurlSlist();
  }
  // With port 443, an IPv4 address A and an IPv6 address B this gives "host:443:A,[B]"; the
  // brackets keep B's colons apart from the entry's own.
  std::string entry = host + ":" + port + ":";
  for (std::size_t i = 0; i < found->size(); ++i) {
    if (i) entry += ',';
    const std::string text = (*found)[i].text();
    entry += (*found)[i].family() == AF_INET6 ? "[" + text + "]" : text;
  }
  return CurlSlist(curl_slist_append(nullptr, entry.c_str()));
}

}  // namespace zt::http
