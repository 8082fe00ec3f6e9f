#include "zav/i18n/system_detail.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include "zav/i18n/i18n.hpp"

namespace zt::i18n {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool contains_ignoring_case(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < part.size() && lower(text[at + i]) == part[i]) ++i;
    if (i == part.size()) return true;
  }
  return false;
}

// Words of libcurl's, OpenSSL's and glibc's messages (lower case), the first match deciding. The
// name look-up comes first: "Could not resolve host" must not read as a refusal or a time-out. A
// connection the other side cut comes before the TLS words: OpenSSL reports it as "SSL routines::
// unexpected eof while reading", which is no fault of the secure connection itself.
constexpr std::array<std::pair<std::string_view, std::string_view>, 43> kKinds{{
    // The name lookup's own kinds ("Name lookup of <host> failed: ..."), and c-ares' words.
    {"name not found", "system.not_resolved"},
    {"the name has no address", "system.no_address"},
    {"answer with no data", "system.no_address"},
    {"refused by the name server", "system.dns_refused"},
    {"the name server failed", "system.dns_failed"},
    {"the lookup was cancelled", "system.dns_cancelled"},
    {"the lookup could not run", "system.lookup_failed"},
    {"could not resolve", "system.not_resolved"},
    {"couldn't resolve", "system.not_resolved"},
    {"name or service not known", "system.not_resolved"},
    {"temporary failure in name resolution", "system.not_resolved"},
    {"no address associated with hostname", "system.not_resolved"},
    {"address already in use", "system.in_use"},
    {"eaddrinuse", "system.in_use"},
    {"connection refused", "system.refused"},
    {"econnrefused", "system.refused"},
    {"timed out", "system.timed_out"},
    {"timeout was reached", "system.timed_out"},
    {"etimedout", "system.timed_out"},
    {"network is unreachable", "system.unreachable"},
    {"no route to host", "system.unreachable"},
    {"enetunreach", "system.unreachable"},
    {"ehostunreach", "system.unreachable"},
    // libcurl's words for a refused connection (after the time-outs, which it may also name so).
    {"couldn't connect to server", "system.refused"},
    {"could not connect to server", "system.refused"},
    {"unexpected eof", "system.cut"},
    {"connection reset", "system.cut"},
    {"econnreset", "system.cut"},
    {"broken pipe", "system.cut"},
    {"epipe", "system.cut"},
    {"failure when receiving data", "system.cut"},
    {"failed sending data", "system.cut"},
    {"server returned nothing", "system.cut"},
    {"empty reply from server", "system.cut"},
    {"permission denied", "system.denied"},
    {"operation not permitted", "system.denied"},
    {"eacces", "system.denied"},
    // A certificate the program does not trust is a failure of its own: a wrong clock or a program
    // that looks into secure connections is the usual cause, not the network.
    {"certificate", "system.certificate"},
    {"cacert", "system.certificate"},
    {"x509", "system.certificate"},
    {"ssl", "system.tls"},
    {"tls", "system.tls"},
    {"handshake", "system.tls"},
}};

// A failure that carried no words of its own passes its catalogue key ("http.stopped"): that reads
// as the catalogue's text, when there is one.
bool looks_like_key(std::string_view detail) {
  if (detail.find('.') == std::string_view::npos || detail.front() == '.' || detail.back() == '.')
    return false;
  for (const char c : detail) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.')) return false;
  }
  return true;
}

std::size_t find_ignoring_case(std::string_view text, std::string_view part) {
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < part.size() && lower(text[at + i]) == lower(part[i])) ++i;
    if (i == part.size()) return at;
  }
  return std::string_view::npos;
}

// The word after `lead` in `detail` (up to a blank, a bracket, a quote or a comma), or empty.
std::string_view word_after(std::string_view detail, std::string_view lead) {
  const std::size_t at = find_ignoring_case(detail, lead);
  if (at == std::string_view::npos) return {};
  std::string_view rest = detail.substr(at + lead.size());
  while (!rest.empty() && (rest.front() == '\'' || rest.front() == '"')) rest.remove_prefix(1);
  const std::size_t end = rest.find_first_of(" \t\r\n()'\",;");
  return rest.substr(0, end);
}

std::optional<std::uint64_t> number_after(std::string_view detail, std::string_view lead) {
  const std::string_view word = word_after(detail, lead);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size() || word.empty()) return std::nullopt;
  return value;
}

// What libcurl names besides the kind: the host it looked up or tried, its port, and how long a
// wait that ran out lasted, each in the catalogue's words. Empty when it names none.
std::string particulars(std::string_view detail, std::string_view key) {
  std::string out;
  const auto add = [&](const std::string& part) {
    if (part.empty()) return;
    if (!out.empty()) out += ", ";
    out += part;
  };
  std::string_view host = word_after(detail, "resolve host: ");
  if (host.empty()) host = word_after(detail, "resolve host ");
  if (host.empty()) host = word_after(detail, "name lookup of ");
  if (!host.empty()) add(std::string(host));
  // "Failed to connect to <host> port <port>": "connect to" alone may be followed by "server".
  if (const std::string_view to = word_after(detail, "connect to "); !to.empty()) {
    if (const auto port = number_after(detail, std::string(to) + " port ")) {
      add(tr("system.at_port", {{"host", to}, {"port", *port}}));
    }
  }
  if (key == "system.timed_out") {
    auto ms = number_after(detail, "after ");
    if (ms) add(tr("system.after_s", {{"seconds", std::max<std::uint64_t>(1, (*ms + 500) / 1000)}}));
  }
  return out;
}

}  // namespace

std::optional<std::string_view> system_detail_key(std::string_view detail) {
  for (const auto& [words, key] : kKinds) {
    if (contains_ignoring_case(detail, words)) return key;
  }
  return std::nullopt;
}

std::string system_detail(std::string_view detail) {
  const auto key = system_detail_key(detail);
  if (!key) {
    if (looks_like_key(detail)) return tr(detail);
    return std::string(detail);
  }
  // The system's own words stay out of the line: they are English whatever the streamer reads.
  std::string out = tr(*key);
  if (const std::string more = particulars(detail, *key); !more.empty()) {
    out += " (";
    out += more;
    out += ')';
  }
  return out;
}

}  // namespace zt::i18n
