// Small pieces of URL text shared by every client of an outside service.
#pragma once

#include <string>
#include <string_view>

namespace zt {

// Percent-encodes every byte but RFC 3986's unreserved characters (letters, digits, "-._~"), so the
// result is safe as one query value or one path segment.
[[nodiscard]] std::string percent_encode(std::string_view text);

// The host of an absolute URL: "https://user@host:8443/base?q" -> "host", "http://[::1]:80/" -> "::1".
[[nodiscard]] std::string url_host(std::string_view url);

}  // namespace zt
