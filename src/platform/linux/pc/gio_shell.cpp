/*
 * Hands links, files and desktop entries to GIO's launch calls and turns each failure into a plain
 * string. open_file() checks that the path exists, makes a URI of it and goes on through
 * open_uri(), while launch_desktop_file() starts the entry itself with its arguments as URIs. Only
 * open_uri() can carry an event time; the other two launch with 0, which leaves the start-up id
 * unset.
 */
#include "platform/linux/pc/gio_shell.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "core/utf8.hpp"

namespace zt::platform::linux_gio {
namespace {

template <typename T>
struct GUnref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

// Frees the error, so the caller's pointer is dead afterwards; a null error still gives a text.
std::string take_error(GError* error) {
  std::string text = error != nullptr ? utf8_lossy(error->message) : std::string("unknown error");
  if (error != nullptr) g_error_free(error);
  return text;
}

// A launch context whose start-up notice carries the request's server time: the window manager then
// lets the opened program come to the front, as a click in a file manager would.
GPtr<GAppLaunchContext> launch_context(std::uint32_t event_time) {
  GPtr<GAppLaunchContext> context(g_app_launch_context_new());
  if (event_time != 0) {
    // The serial keeps two launches at the same server time apart: the third one of process 4321
    // at time 987654 gets "zav-tiller-4321-2_TIME987654".
    static std::atomic<unsigned> serial{0};
    const std::string id = "zav-tiller-" + std::to_string(getpid()) + "-" + std::to_string(serial++) +
                           "_TIME" + std::to_string(event_time);
    g_app_launch_context_setenv(context.get(), "DESKTOP_STARTUP_ID", id.c_str());
  }
  return context;
}

}  // namespace

std::expected<void, std::string> GioShell::open_uri(const std::string& uri, std::uint32_t event_time) {
  auto context = launch_context(event_time);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), context.get(), &error)) {
    return std::unexpected(take_error(error));
  }
  return {};
}

std::expected<void, std::string> GioShell::open_file(const std::string& path) {
  GPtr<GFile> file(g_file_new_for_path(path.c_str()));
  if (!g_file_query_exists(file.get(), nullptr)) return std::unexpected(std::string("file not found"));
  char* uri = g_file_get_uri(file.get());
  std::string text = uri;
  g_free(uri);
  return open_uri(text, 0);
}

std::expected<void, std::string> GioShell::launch_desktop_file(const std::string& path,
                                                               const std::vector<std::string>& args) {
  GPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(path.c_str()));
  if (!info) return std::unexpected(std::string("not a desktop entry"));
  GList* uris = nullptr;
  for (const auto& a : args) {
    GPtr<GFile> file(g_file_new_for_commandline_arg(a.c_str()));
    // The list takes over each URI string, so g_list_free_full() below frees nodes and strings
    // together, launched or not.
    uris = g_list_append(uris, g_file_get_uri(file.get()));
  }
  auto context = launch_context(0);
  GError* error = nullptr;
  const bool launched = g_app_info_launch_uris(G_APP_INFO(info.get()), uris, context.get(), &error);
  g_list_free_full(uris, g_free);
  if (!launched) return std::unexpected(take_error(error));
  return {};
}

}  // namespace zt::platform::linux_gio
