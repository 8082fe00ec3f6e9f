// The one command that leaves the program for the outside world: opening a link in the browser,
// restricted to the maker's own pages.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/shell/shell_ui.hpp"

namespace zt::app {

// The maker's addresses, from the endpoints (app/build_settings).
struct MakerLinks {
  std::string web_host;     // "zav.example": every "https://zav.example/..." page may be opened
  std::string contact_url;  // the contact page, opened only as exactly this address
};

// Opens an address with the desktop's browser; true when the desktop took it.
using ShellOpen = std::function<bool(const std::string& address)>;

// Whether `address` may be opened: it starts with "https://<web host>/" or is exactly the contact
// address, and it is one well-formed URI of printable ASCII, so nothing in it can change how the
// browser or the desktop's launcher reads it.
[[nodiscard]] bool is_allowed_link(const MakerLinks& links, std::string_view address);

// Opens an allowed address. Errors (translated): "window.bad_link" for any other address (nothing is
// opened), "window.no_browser" when the desktop could not open it.
[[nodiscard]] std::expected<void, std::string> open_external_link(const MakerLinks& links,
                                                                  const ShellOpen& shell_open,
                                                                  std::string_view address);

// Any thread (the work is done on the main thread, waited for elsewhere). Opens the address with the
// desktop's default handler, through GIO with the launch context of the current event time, so the
// browser may come to the front. False when there is no handler, it failed, or the run loop has
// ended.
[[nodiscard]] bool shell_open(platform::shell::ShellUi& ui, const std::string& address);

}  // namespace zt::app
