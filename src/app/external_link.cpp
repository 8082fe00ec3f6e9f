#include "app/external_link.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "zav/i18n/i18n.hpp"

namespace zt::app {

namespace {

// RFC 3986 allows only printable ASCII; a blank, a control character or a byte above 0x7E would be
// read differently by different readers of the address.
bool is_printable_ascii(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) return false;
  }
  return true;
}

}  // namespace

bool is_allowed_link(const MakerLinks& links, std::string_view address) {
  const bool site_page = !links.web_host.empty() && address.starts_with("https://" + links.web_host + "/");
  const bool contact = !links.contact_url.empty() && address == links.contact_url;
  if (!site_page && !contact) return false;
  if (!is_printable_ascii(address)) return false;
  const std::string text(address);
  return g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr) != FALSE;
}

std::expected<void, std::string> open_external_link(const MakerLinks& links, const ShellOpen& open,
                                                    std::string_view address) {
  if (!is_allowed_link(links, address)) return std::unexpected(i18n::tr("window.bad_link"));
  if (!open(std::string(address))) return std::unexpected(i18n::tr("window.no_browser"));
  return {};
}

namespace {

bool open_on_main_thread(const std::string& address) {
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
  gdk_app_launch_context_set_timestamp(context, gtk_get_current_event_time());
  GError* error = nullptr;
  const gboolean opened = g_app_info_launch_default_for_uri(
      address.c_str(), static_cast<GAppLaunchContext*>(static_cast<void*>(context)), &error);
  if (error) g_error_free(error);
  g_object_unref(context);
  return opened != FALSE;
}

}  // namespace

bool shell_open(platform::shell::ShellUi& ui, const std::string& address) {
  if (ui.on_main_thread()) return open_on_main_thread(address);
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> opened = done->get_future();
  // The task owns the promise alone, so a task dropped because the loop has ended breaks it: nothing
  // was opened, and this thread goes on.
  ui.post([done = std::move(done), address] { done->set_value(open_on_main_thread(address)); });
  try {
    return opened.get();
  } catch (const std::future_error&) {
    return false;
  }
}

}  // namespace zt::app
