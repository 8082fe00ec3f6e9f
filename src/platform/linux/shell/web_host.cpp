#include "platform/linux/shell/web_host.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "platform/linux/shell/glib_util.hpp"
#include "platform/linux/shell/ipc_thread.hpp"
#include "platform/linux/shell/media_file.hpp"
#include "platform/linux/shell/overlay_stacking.hpp"

namespace zt::platform::linux_shell {
namespace {

constexpr std::string_view scheme_prefix = "tiller://";
constexpr std::string_view app_origin = "tiller://app";
// The thin band along an undecorated window's border that resizes it, in logical pixels.
constexpr double edge_band = 5.0;

std::unexpected<Fail> no_window(std::string_view label) {
  return fail("shell.no_window", {{"label", label}});
}

// `{"ok":<json>}` or `{"err":"<text>"}`: what ipc.js unwraps into a resolved or rejected promise.
std::string envelope(const shell::Answer& answer) {
  std::string out;
  if (answer) {
    out = "{\"ok\":";
    out += answer->empty() ? std::string("null") : *answer;
  } else {
    out = "{\"err\":";
    json::append_escaped(out, answer.error());
  }
  out += '}';
  return out;
}

struct Target {
  std::string host;
  std::string path;  // percent-decoded, without the leading '/'
};

// tiller://<host>/<path>[?query][#fragment]. nullopt for anything else, or a path that does not
// decode (a bad escape, or an escaped NUL).
std::optional<Target> parse_target(std::string_view uri) {
  if (uri.substr(0, scheme_prefix.size()) != scheme_prefix) return std::nullopt;
  uri.remove_prefix(scheme_prefix.size());
  auto end = uri.find_first_of("?#");
  if (end != std::string_view::npos) uri = uri.substr(0, end);
  auto slash = uri.find('/');
  Target t;
  t.host = std::string(uri.substr(0, slash));
  if (slash == std::string_view::npos) return t;
  std::string raw(uri.substr(slash + 1));
  GCharPtr decoded(g_uri_unescape_string(raw.c_str(), nullptr));
  if (!decoded) return std::nullopt;
  t.path = decoded.get();
  return t;
}

struct ResponseHeaders {
  std::vector<std::pair<std::string, std::string>> list;
  void add(std::string name, std::string value) { list.emplace_back(std::move(name), std::move(value)); }
};

void respond(WebKitURISchemeRequest* request, int status, std::string_view type, GInputStream* body,
             gint64 length, const ResponseHeaders& headers) {
  GObjectPtr<GInputStream> stream(body ? body : g_memory_input_stream_new());
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), body ? length : 0));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  if (!type.empty()) webkit_uri_scheme_response_set_content_type(response.get(), std::string(type).c_str());
  auto* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Once a response has headers, WebKit takes its MIME type from them and not from the content type
  // set above; without this line every style sheet is refused (nosniff, strict MIME checking).
  if (!type.empty()) soup_message_headers_replace(soup_headers, "Content-Type", std::string(type).c_str());
  for (const auto& [name, value] : headers.list)
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void respond_text(WebKitURISchemeRequest* request, int status, std::string_view type, std::string text,
                  const ResponseHeaders& headers) {
  auto length = static_cast<gint64>(text.size());
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  respond(request, status, type, stream, length, headers);
}

// A text as a GVariant string, which must be UTF-8: anything else has its broken bytes replaced.
GVariant* utf8_variant(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return g_variant_new_string(std::string(text).c_str());
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  GVariant* value = g_variant_new_string(valid);
  g_free(valid);
  return value;
}

const char* edge_cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    case GDK_WINDOW_EDGE_EAST: return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
  }
  return "default";
}

}  // namespace

// Pointer moves over a view with no button held reach the page at most once per interval: every move
// the page gets starts WebKit's frame loop in both processes for a few hundred milliseconds, and with
// the pointer crossing the window all the time that loop never stopped (about a seventh of a core
// without a GPU; a third of that at this pace). The first move after a rest goes through at once, the last
// one of a burst when its interval is up, so hover follows the pointer and ends where it rests. Drags (a
// button held) pass untouched.
class MotionPacing {
 public:
  static constexpr guint kIntervalMs = 150;

  MotionPacing() = default;
  ~MotionPacing() { drop(); }
  MotionPacing(const MotionPacing&) = delete;
  MotionPacing& operator=(const MotionPacing&) = delete;

  // True when the view should not see `event` now (it is kept and delivered later).
  bool hold(GtkWidget* view, const GdkEventMotion* event) {
    if (replaying_) return false;
    constexpr auto buttons =
        GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
    const gint64 now = g_get_monotonic_time() / 1000;
    if ((event->state & buttons) != 0 || now - last_ms_ >= kIntervalMs) {
      // Anything kept is older than this move, which goes through in its place.
      drop();
      last_ms_ = now;
      return false;
    }
    if (kept_) gdk_event_free(kept_);
    kept_ = gdk_event_copy(reinterpret_cast<const GdkEvent*>(event));
    if (timer_ == 0) {
      view_ = view;
      const auto wait = static_cast<guint>(std::max<gint64>(kIntervalMs - (now - last_ms_), 1));
      timer_ = g_timeout_add(wait, &MotionPacing::deliver, this);
    }
    return true;
  }

  // A press goes to the page after the move held before it, so the page sees the pointer where it is.
  void flush() {
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = 0;
    deliver(this);
  }

  // Forgets a kept move (the pointer left, the view goes).
  void drop() {
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = 0;
    if (kept_) gdk_event_free(kept_);
    kept_ = nullptr;
  }

 private:
  static gboolean deliver(gpointer data) {
    auto* self = static_cast<MotionPacing*>(data);
    self->timer_ = 0;
    GdkEvent* event = std::exchange(self->kept_, nullptr);
    if (!event) return G_SOURCE_REMOVE;
    self->last_ms_ = g_get_monotonic_time() / 1000;
    self->replaying_ = true;
    gtk_widget_event(self->view_, event);
    self->replaying_ = false;
    gdk_event_free(event);
    return G_SOURCE_REMOVE;
  }

  GtkWidget* view_ = nullptr;
  GdkEvent* kept_ = nullptr;
  guint timer_ = 0;
  gint64 last_ms_ = 0;
  bool replaying_ = false;
};

struct Window {
  std::string label;
  shell::WindowKind kind = shell::WindowKind::normal;
  // An overlay's visible parts as its page last reported them, for a screen without compositing.
  std::vector<std::array<int, 4>> shapes;
  GtkWidget* widget = nullptr;  // the toplevel; GTK owns it until it is destroyed
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool undecorated = false;
  bool edge_cursor = false;
  MotionPacing motion;
};

struct WebHost::Impl : std::enable_shared_from_this<Impl> {
  Impl(GtkShellUi& shell_ui, WebHostConfig host_config) : ui(shell_ui), config(std::move(host_config)) {}
  ~Impl();

  GtkShellUi& ui;
  WebHostConfig config;
  GObjectPtr<WebKitWebContext> context;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  shell::WindowEventHandler on_event;
  IpcThread ipc;
  std::mutex listeners_mutex;
  std::multimap<std::string, shell::PageEventHandler, std::less<>> listeners;
  std::atomic<bool> composited{false};
  std::unique_ptr<OverlayStacking> stacking;

  Window* find(std::string_view label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  Window* find_view(WebKitWebView* view) const {
    for (const auto& [_, w] : windows) {
      if (w->view == view) return w.get();
    }
    return nullptr;
  }
  Window* find_content(WebKitUserContentManager* content) const {
    for (const auto& [_, w] : windows) {
      if (w->content == content) return w.get();
    }
    return nullptr;
  }

  void serve(WebKitURISchemeRequest* request);
  void serve_app(WebKitURISchemeRequest* request, const std::string& path);
  void serve_media(WebKitURISchemeRequest* request, const std::string& name);
  void serve_ipc(WebKitURISchemeRequest* request, const std::string& command);
  void submit(shell::Call call, shell::Reply reply);
  void request_close(const std::string& label);
  void window_operation(Window& w, std::string_view op);
  void emit_script(Window& w, std::string_view event, std::string_view payload);
  void page_event(Window& w, const std::string& event, const std::string& payload);
  void apply_shape(Window& w);
  void place_overlay(Window& w);
  std::vector<GtkWidget*> overlay_widgets() const {
    std::vector<GtkWidget*> out;
    for (const auto& [_, w] : windows) {
      if (w->kind == shell::WindowKind::overlay) out.push_back(w->widget);
    }
    return out;
  }
};

namespace {

// ---- GTK and WebKit signal handlers ---------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto impl = static_cast<std::weak_ptr<WebHost::Impl>*>(data)->lock();
  if (!impl) {
    respond(request, 503, "", nullptr, 0, {});
    return;
  }
  impl->serve(request);
}

void delete_weak_impl(gpointer data) {
  delete static_cast<std::weak_ptr<WebHost::Impl>*>(data);
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return std::nullopt;
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  GCharPtr text(jsc_value_to_string(value.get()));
  return std::string(text.get());
}

// Deletes on the main thread: at once when the last owner lets go there, else on the main loop's
// next turn. For what WebKit hands to the main thread and a command's answer keeps: the answer is
// given on whatever thread finished the command, and whichever owner lets go last lets go there.
// If the loop never turns again (the program is ending) the object is left to the process's end
// rather than torn down on a thread it does not belong to.
template <typename T>
std::shared_ptr<T> owned_by_main_thread(T* object) {
  return std::shared_ptr<T>(object, [main = std::this_thread::get_id()](T* p) {
    if (std::this_thread::get_id() == main) {
      delete p;
      return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          delete static_cast<T*>(data);
          return G_SOURCE_REMOVE;
        },
        p, nullptr);
  });
}

// The page's promise resolves with the envelope text; the reply and the context of the message's
// value stay referenced until the answer is back. That context is not the page's: it is WebKit's
// one context in this process for the values pages send, wrapped afresh while messages come in,
// each message taking the wrapper there is. The wrapper goes with its last reference: let go of
// on another thread, it is torn down there while the main thread may be taking it for the next
// message, which is then read and answered in a context that is gone (a crash inside JavaScriptCore,
// jscContextGetOrCreateValue). Made, answered and let go of on the main thread only.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(static_cast<JSCContext*>(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const std::string& text) const {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    GObjectPtr<JSCValue> value(jsc_value_new_string_from_bytes(context, bytes));
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, value.get());
  }
};

gboolean on_command_message(WebKitUserContentManager* content, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data) {
  auto* impl = static_cast<WebHost::Impl*>(data);
  auto pending = owned_by_main_thread(new PendingReply(reply, jsc_value_get_context(value)));
  Window* w = impl->find_content(content);
  auto command = string_property(value, "cmd");
  if (!w || !command) {
    pending->send(envelope(std::unexpected(std::string("Not a command call"))));
    return TRUE;
  }
  auto args = string_property(value, "args").value_or("{}");
  shell::Reply answer(*command, [ui = &impl->ui, pending](shell::Answer a) {
    ui->post([pending, text = envelope(a)] { pending->send(text); });
  });
  impl->submit(shell::Call{w->label, *command, std::move(args)}, std::move(answer));
  return TRUE;
}

gboolean on_window_message(WebKitUserContentManager* content, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* impl = static_cast<WebHost::Impl*>(data);
  PendingReply pending(reply, jsc_value_get_context(value));
  Window* w = impl->find_content(content);
  if (w && jsc_value_is_string(value)) {
    GCharPtr op(jsc_value_to_string(value));
    impl->window_operation(*w, op.get());
  }
  pending.send("{\"ok\":null}");
  return TRUE;
}

gboolean on_event_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer data) {
  auto* impl = static_cast<WebHost::Impl*>(data);
  PendingReply pending(reply, jsc_value_get_context(value));
  Window* w = impl->find_content(content);
  auto event = string_property(value, "event");
  auto payload = string_property(value, "payload");
  pending.send("{\"ok\":null}");
  if (w && event && payload) impl->page_event(*w, *event, *payload);
  return TRUE;
}

void on_composited_changed(GdkScreen* screen, gpointer data) {
  auto* impl = static_cast<WebHost::Impl*>(data);
  impl->composited.store(gdk_screen_is_composited(screen) != FALSE);
  for (const auto& [_, w] : impl->windows) impl->apply_shape(*w);
}

// The overlay's boxes: {"shapes": [[x, y, width, height], ...]}; anything else reads as none.
std::vector<std::array<int, 4>> read_shapes(const std::string& payload) {
  std::vector<std::array<int, 4>> out;
  auto parsed = json::parse_json(payload);
  if (!parsed || !parsed->is_object()) return out;
  const json::Value* shapes = parsed->find("shapes");
  if (!shapes || !shapes->is_array()) return out;
  for (const auto& item : shapes->as_array()) {
    if (!item.is_array() || item.as_array().size() != 4) continue;
    int n[4] = {0, 0, 0, 0};
    bool ok = true;
    for (std::size_t i = 0; i < 4; ++i) {
      const auto& v = item.as_array()[i];
      if (!v.is_number()) {
        ok = false;
        break;
      }
      n[i] = static_cast<int>(std::clamp(v.number_as_double(), -30000.0, 30000.0));
    }
    if (ok && n[2] > 0 && n[3] > 0) out.push_back({n[0], n[1], n[2], n[3]});
    if (out.size() >= 64) break;
  }
  return out;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  auto* impl = static_cast<WebHost::Impl*>(g_object_get_data(as<GObject>(w->widget), "zt-host"));
  impl->request_close(w->label);
  return TRUE;  // never destroyed here: the close handler decides
}

void on_destroy(GtkWidget* widget, gpointer data) {
  auto* impl = static_cast<WebHost::Impl*>(data);
  std::string label;
  for (auto it = impl->windows.begin(); it != impl->windows.end(); ++it) {
    if (it->second->widget == widget) {
      label = it->first;
      g_signal_handlers_disconnect_matched(it->second->content, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                           impl);
      impl->windows.erase(it);
      break;
    }
  }
  if (label.empty()) return;
  // Told on the next turn of the loop, not inside GTK's destruction.
  post_to(impl->ui, impl->weak_from_this(), [label](WebHost::Impl& host) {
    if (host.on_event) host.on_event(label, shell::WindowEvent::destroyed);
  });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(as<WebKitNavigationPolicyDecision>(decision));
  std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A window shows our own pages only; links to the outside world go through a command that checks
  // them. A new window is never opened.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (uri.starts_with("tiller://app/") || uri == "about:blank")) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

std::optional<GdkWindowEdge> edge_at(const Window& w, double x, double y) {
  if (!w.undecorated) return std::nullopt;
  auto* gdk_window = gtk_widget_get_window(w.widget);
  if (!gdk_window ||
      (gdk_window_get_state(gdk_window) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))) {
    return std::nullopt;
  }
  auto* view = as<GtkWidget>(w.view);
  double width = gtk_widget_get_allocated_width(view);
  double height = gtk_widget_get_allocated_height(view);
  bool left = x < edge_band, right = x >= width - edge_band;
  bool top = y < edge_band, bottom = y >= height - edge_band;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

// Connected before WebKit's own handlers run (theirs are the class handlers), so a press on the
// edge band starts the resize and never reaches the page.
gboolean on_view_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->motion.flush();
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  auto edge = edge_at(*w, event->x, event->y);
  if (!edge) return FALSE;
  gtk_window_begin_resize_drag(as<GtkWindow>(w->widget), *edge, static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                               event->time);
  return TRUE;
}

// Whether this machine has a GPU that this user may render with. Without one (a virtual X server, a
// remote session) WebKit's accelerated compositing runs on a software GL all the same, and only adds
// its buffers and threads to every web process.
bool gpu_render_node_usable() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("renderD") && ::access(entry.path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

// The settings of every view: built-in tool pages, not a browser. No back-forward cache (the pages
// never navigate), no WebGL (none draws with it), and compositing on the GPU only where there is one.
GObjectPtr<WebKitSettings> tool_page_settings() {
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_page_cache(settings.get(), FALSE);
  webkit_settings_set_enable_webgl(settings.get(), FALSE);
  static const bool gpu = gpu_render_node_usable();
  webkit_settings_set_hardware_acceleration_policy(
      settings.get(),
      gpu ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

// The window's own colour and the view's, shown from the first frame until the page draws: without
// them a dark page opens on the toolkit's grey and then the view's white.
void paint_background(GtkWidget* window, WebKitWebView* view, const std::string& colour) {
  GdkRGBA rgba{};
  if (colour.empty() || !gdk_rgba_parse(&rgba, colour.c_str())) return;
  webkit_web_view_set_background_color(view, &rgba);
  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  const std::string rule = "window { background-color: " + colour + "; }";
  if (!gtk_css_provider_load_from_data(css.get(), rule.c_str(), static_cast<gssize>(rule.size()), nullptr))
    return;
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), as<GtkStyleProvider>(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

gboolean on_view_motion(GtkWidget* view, GdkEventMotion* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  auto edge = edge_at(*w, event->x, event->y);
  auto* gdk_window = gtk_widget_get_window(view);
  if (edge) {
    GObjectPtr<GdkCursor> cursor(
        gdk_cursor_new_from_name(gtk_widget_get_display(view), edge_cursor_name(*edge)));
    gdk_window_set_cursor(gdk_window, cursor.get());
    w->edge_cursor = true;
    return TRUE;
  }
  if (w->edge_cursor) {
    gdk_window_set_cursor(gdk_window, nullptr);
    w->edge_cursor = false;
  }
  return w->motion.hold(view, event) ? TRUE : FALSE;
}

// The pointer left: a move held back from inside the view has nothing more to say.
gboolean on_view_leave(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Window*>(data)->motion.drop();
  return FALSE;
}

struct Flush {
  shell::Task then;
  guint timer = 0;
  GObjectPtr<GCancellable> cancel{g_cancellable_new()};

  void finish() {
    if (!then) return;
    auto task = std::move(then);
    then = nullptr;
    if (timer) g_source_remove(timer);
    timer = 0;
    g_cancellable_cancel(cancel.get());
    task();
  }
};

void on_flush_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Flush>> flush(static_cast<std::shared_ptr<Flush>*>(data));
  GError* error = nullptr;
  GObjectPtr<JSCValue> value(
      webkit_web_view_call_async_javascript_function_finish(as<WebKitWebView>(view), result, &error));
  if (error) g_error_free(error);  // a page without the handler, or one gone: done either way
  // Let go of the page's answer first: finishing may destroy the view, and a JS value released
  // after its context is gone takes the process down.
  value.reset();
  (*flush)->finish();
}

gboolean on_flush_timeout(gpointer data) {
  auto& flush = *static_cast<std::shared_ptr<Flush>*>(data);
  flush->timer = 0;
  flush->finish();
  return G_SOURCE_REMOVE;
}

void delete_flush_ref(gpointer data) {
  delete static_cast<std::shared_ptr<Flush>*>(data);
}

}  // namespace

// ---- Impl ----------------------------------------------------------------------------------------

WebHost::Impl::~Impl() {
  stacking.reset();
  g_signal_handlers_disconnect_by_data(gdk_screen_get_default(), this);
  std::vector<GtkWidget*> widgets;
  for (const auto& [_, w] : windows) widgets.push_back(w->widget);
  for (auto* widget : widgets) gtk_widget_destroy(widget);
}

void WebHost::Impl::serve(WebKitURISchemeRequest* request) {
  auto target = parse_target(webkit_uri_scheme_request_get_uri(request));
  if (!target) {
    respond(request, 400, "", nullptr, 0, {});
    return;
  }
  if (target->host == "app") return serve_app(request, target->path);
  if (target->host == "media") return serve_media(request, target->path);
  if (target->host == "ipc") return serve_ipc(request, target->path);
  respond(request, 404, "", nullptr, 0, {});
}

void WebHost::Impl::serve_app(WebKitURISchemeRequest* request, const std::string& path) {
  auto bytes = shell::find_asset(config.assets, path);
  if (!bytes) {
    respond(request, 404, "", nullptr, 0, {});
    return;
  }
  ResponseHeaders headers;
  headers.add("Content-Security-Policy", std::string(shell::builtin_page_csp));
  headers.add("X-Content-Type-Options", "nosniff");
  // The table lives as long as the program: the stream reads it in place.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()), nullptr);
  respond(request, 200, shell::content_type_for(path), stream, static_cast<gint64>(bytes->size()), headers);
}

void WebHost::Impl::serve_media(WebKitURISchemeRequest* request, const std::string& asked) {
  // The overlay's items name their file by its full path: one inside the media folder is served
  // by its name there, any other is refused.
  std::string name = asked;
  if (name.starts_with('/')) {
    const std::string folder = config.media_dir + "/";
    name = !config.media_dir.empty() && name.starts_with(folder) ? name.substr(folder.size())
                                                                 : std::string("..");
  }
  auto path = resolve_media_file(config.media_dir, name);
  if (!path) {
    respond(request, path.error().key == "media.not_found" ? 404 : 403, "", nullptr, 0, {});
    return;
  }
  GObjectPtr<GFile> file(g_file_new_for_path(path->c_str()));
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read(file.get(), nullptr, &error);
  struct stat st {};
  if (!stream || ::stat(path->c_str(), &st) != 0) {
    if (error) g_error_free(error);
    if (stream) g_object_unref(stream);
    respond(request, 404, "", nullptr, 0, {});
    return;
  }
  respond(request, 200, shell::content_type_for(name), as<GInputStream>(stream),
          static_cast<gint64>(st.st_size), {});
}

void WebHost::Impl::serve_ipc(WebKitURISchemeRequest* request, const std::string& command) {
  ResponseHeaders cors;
  cors.add("Access-Control-Allow-Origin", std::string(app_origin));
  std::string_view method = webkit_uri_scheme_request_get_http_method(request);
  auto* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = request_headers ? soup_message_headers_get_one(request_headers, "Origin") : nullptr;
  Window* w = find_view(webkit_uri_scheme_request_get_web_view(request));
  // Only our own pages, in our own windows, may call: the channel acts for the streamer.
  if (!w || !origin || std::string_view(origin) != app_origin) {
    respond(request, 403, "", nullptr, 0, {});
    return;
  }
  if (method == "OPTIONS") {
    cors.add("Access-Control-Allow-Methods", "POST");
    const char* asked = soup_message_headers_get_one(request_headers, "Access-Control-Request-Headers");
    if (asked) cors.add("Access-Control-Allow-Headers", asked);
    cors.add("Access-Control-Max-Age", "600");
    respond(request, 204, "", nullptr, 0, cors);
    return;
  }
  if (method != "POST") {
    respond(request, 405, "", nullptr, 0, cors);
    return;
  }

  shell::RawBody body;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, request_headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    GCharPtr lower(g_ascii_strdown(name, -1));
    body.headers.push_back({lower.get(), value});
  }
  GObjectPtr<GInputStream> in(webkit_uri_scheme_request_get_http_body(request));
  if (in) {
    std::array<char, 64 * 1024> buffer;
    while (true) {
      GError* error = nullptr;
      gssize n = g_input_stream_read(in.get(), buffer.data(), buffer.size(), nullptr, &error);
      if (n < 0) {
        g_error_free(error);
        respond(request, 400, "", nullptr, 0, cors);
        return;
      }
      if (n == 0) break;
      body.bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
  }

  // The request is WebKit's, on the main thread, like a script message's reply.
  struct HeldRequest {
    GObjectPtr<WebKitURISchemeRequest> request;
  };
  auto held = owned_by_main_thread(new HeldRequest{
      GObjectPtr<WebKitURISchemeRequest>(static_cast<WebKitURISchemeRequest*>(g_object_ref(request)))});
  shell::Reply answer(command, [ui = &ui, held, cors](shell::Answer a) {
    ui->post([held, cors, text = envelope(a)] {
      respond_text(held->request.get(), 200, "application/json", text, cors);
    });
  });
  submit(shell::Call{w->label, command, std::move(body)}, std::move(answer));
}

void WebHost::Impl::submit(shell::Call call, shell::Reply reply) {
  if (config.trace_commands) std::fprintf(stderr, "command %s\n", call.command.c_str());
  ipc.submit(std::move(call), std::move(reply));
}

void WebHost::Impl::request_close(const std::string& label) {
  post_to(ui, weak_from_this(), [label](Impl& host) {
    if (!host.find(label)) return;
    if (host.on_event) {
      host.on_event(label, shell::WindowEvent::close_requested);
    } else if (auto* w = host.find(label)) {
      gtk_widget_destroy(w->widget);
    }
  });
}

void WebHost::Impl::window_operation(Window& w, std::string_view op) {
  auto* window = as<GtkWindow>(w.widget);
  if (op == "minimize") {
    gtk_window_iconify(window);
  } else if (op == "toggle_maximize") {
    auto* gdk_window = gtk_widget_get_window(w.widget);
    bool maximized = gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_MAXIMIZED);
    maximized ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
  } else if (op == "close") {
    request_close(w.label);
  } else if (op == "drag") {
    // The page saw the press; the pointer is still down where it was, so the move starts there.
    auto* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.widget));
    gint x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
  }
}

void WebHost::Impl::page_event(Window& w, const std::string& event, const std::string& payload) {
  if (w.kind == shell::WindowKind::overlay && event == "overlay-layout") {
    w.shapes = read_shapes(payload);
    apply_shape(w);
    // The web view may have made a window of its own since the last look.
    OverlayStacking::make_click_through(w.widget);
  }
  std::vector<shell::PageEventHandler> handlers;
  {
    std::lock_guard lock(listeners_mutex);
    auto [from, to] = listeners.equal_range(event);
    for (auto it = from; it != to; ++it) handlers.push_back(it->second);
  }
  for (const auto& handler : handlers) handler(w.label, payload);
}

// With a compositor the whole overlay is drawn, its transparent pixels blended away. Without one
// every pixel of the window would cover what lies below, so only the page's boxes are kept.
void WebHost::Impl::apply_shape(Window& w) {
  if (w.kind != shell::WindowKind::overlay) return;
  OverlayStacking::set_visible_parts(w.widget, composited.load() ? nullptr : &w.shapes);
}

// Over the whole screen (every monitor), afresh at every show.
void WebHost::Impl::place_overlay(Window& w) {
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(w.widget));
  const int width = gdk_window_get_width(root);
  const int height = gdk_window_get_height(root);
  gtk_window_move(as<GtkWindow>(w.widget), 0, 0);
  gtk_widget_set_size_request(w.widget, width, height);
  gtk_window_resize(as<GtkWindow>(w.widget), width, height);
}

void WebHost::Impl::emit_script(Window& w, std::string_view event, std::string_view payload) {
  // The payload goes in as a string the page parses, never as code. The script is the same for
  // every event, with the event and its payload as arguments: a script of its own for each event
  // would be compiled and kept in the web process's code cache, about a kilobyte a line all stream.
  static constexpr std::string_view kDispatch = "globalThis.__ztIpc&&globalThis.__ztIpc.dispatch(e,p)";
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "e", utf8_variant(event));
  g_variant_builder_add(&args, "{sv}", "p", utf8_variant(payload));
  // WebKit only borrows the arguments: the floating reference is ours to sink and drop, or every
  // event's payload stays in this process for good.
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  webkit_web_view_call_async_javascript_function(w.view, kDispatch.data(),
                                                 static_cast<gssize>(kDispatch.size()), arguments, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(arguments);
}

// ---- WebHost ---------------------------------------------------------------------------------

WebHost::WebHost(GtkShellUi& ui, WebHostConfig config)
    : impl_(std::make_shared<Impl>(ui, std::move(config))) {
  impl_->context.reset(impl_->config.ephemeral ? webkit_web_context_new_ephemeral()
                                               : webkit_web_context_new());
  auto* context = impl_->context.get();
  // Built-in pages from memory: the smallest caches WebKit has.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "tiller", on_scheme_request, new std::weak_ptr<Impl>(impl_),
                                         delete_weak_impl);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "tiller");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tiller");
  GdkScreen* screen = gdk_screen_get_default();
  impl_->composited.store(screen != nullptr && gdk_screen_is_composited(screen) != FALSE);
  if (screen) connect(screen, "composited-changed", on_composited_changed, impl_.get());
}

WebHost::~WebHost() = default;

void WebHost::set_event_handler(shell::WindowEventHandler handler) {
  impl_->on_event = std::move(handler);
}
void WebHost::stop_commands() {
  impl_->ipc.stop();
}

void WebHost::set_dispatcher(shell::Dispatcher dispatcher) {
  impl_->ipc.set_dispatcher(std::move(dispatcher));
}

void WebHost::listen(std::string_view event, shell::PageEventHandler handler) {
  std::lock_guard lock(impl_->listeners_mutex);
  impl_->listeners.emplace(std::string(event), std::move(handler));
}

bool WebHost::composited() const {
  return impl_->composited.load();
}

Status WebHost::create(const shell::WindowSpec& spec) {
  if (impl_->find(spec.label)) return fail("shell.window_exists", {{"label", spec.label}});
  const bool overlay = spec.kind == shell::WindowKind::overlay;
  auto w = std::make_unique<Window>();
  w->label = spec.label;
  w->kind = spec.kind;
  w->undecorated = spec.undecorated && !overlay;

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "zt", nullptr) ||
      !webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "ztwin",
                                                                              nullptr) ||
      !webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "ztev",
                                                                              nullptr)) {
    return fail("shell.window_failed", {{"label", spec.label}});
  }
  connect(content.get(), "script-message-with-reply-received::ztev", on_event_message, impl_.get());
  connect(content.get(), "script-message-with-reply-received::zt", on_command_message, impl_.get());
  connect(content.get(), "script-message-with-reply-received::ztwin", on_window_message, impl_.get());

  // Pages may play sound and video without a click first: alerts and overlay media start by
  // themselves.
  GObjectPtr<WebKitWebsitePolicies> policies(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  // Every window after the first shares the first one's web process: one process for the program's
  // few pages instead of one each.
  WebKitWebView* related = impl_->windows.empty() ? nullptr : impl_->windows.begin()->second->view;
  GObjectPtr<WebKitSettings> settings = tool_page_settings();
  auto* view = as<WebKitWebView>(
      related ? g_object_new(webkit_web_view_get_type(), "related-view", related, "user-content-manager",
                             content.get(), "website-policies", policies.get(), "settings", settings.get(),
                             nullptr)
              : g_object_new(webkit_web_view_get_type(), "web-context", impl_->context.get(),
                             "user-content-manager", content.get(), "website-policies", policies.get(),
                             "settings", settings.get(), nullptr));
  w->view = view;
  w->content = content.get();  // the view holds it from here

  auto* window = gtk_window_new(overlay ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  w->widget = window;
  if (overlay) {
    // Transparent where the page draws nothing, never focused, not in the taskbar, and every click
    // goes through to the window below (an empty input shape).
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, rgba);
    }
    gtk_widget_set_app_paintable(window, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    gtk_window_set_accept_focus(as<GtkWindow>(window), FALSE);
    gtk_window_set_focus_on_map(as<GtkWindow>(window), FALSE);
    gtk_window_set_skip_taskbar_hint(as<GtkWindow>(window), TRUE);
    gtk_window_set_skip_pager_hint(as<GtkWindow>(window), TRUE);
    gtk_widget_set_can_focus(as<GtkWidget>(view), FALSE);
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region(window, nothing);
    cairo_region_destroy(nothing);
    if (!impl_->stacking) {
      impl_->stacking =
          std::make_unique<OverlayStacking>([impl = impl_.get()] { return impl->overlay_widgets(); });
    }
  }
  g_object_set_data(as<GObject>(window), "zt-host", impl_.get());
  gtk_window_set_title(as<GtkWindow>(window), spec.title.c_str());
  gtk_window_set_default_size(as<GtkWindow>(window), spec.width, spec.height);
  gtk_window_set_decorated(as<GtkWindow>(window), spec.undecorated ? FALSE : TRUE);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(as<GtkWindow>(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(as<GtkContainer>(window), as<GtkWidget>(view));
  paint_background(as<GtkWidget>(window), view, spec.background);

  auto* raw = w.get();
  connect(window, "delete-event", on_delete_event, raw);
  connect(window, "destroy", on_destroy, impl_.get());
  connect(view, "decide-policy", on_decide_policy, nullptr);
  connect(view, "button-press-event", on_view_button_press, raw);
  connect(view, "motion-notify-event", on_view_motion, raw);
  connect(view, "leave-notify-event", on_view_leave, raw);

  auto& placed = *impl_->windows.emplace(spec.label, std::move(w)).first->second;
  std::string uri = "tiller://app/" + spec.page;
  webkit_web_view_load_uri(view, uri.c_str());
  gtk_widget_show(as<GtkWidget>(view));
  if (overlay) {
    impl_->place_overlay(placed);
    // Realised now, unseen: the page loads and runs while the window is still hidden.
    gtk_widget_realize(window);
    impl_->apply_shape(placed);
  }
  if (spec.visible) show(spec.label);
  return ok();
}

bool WebHost::exists(std::string_view label) const {
  return impl_->find(label) != nullptr;
}

Status WebHost::show(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  if (w->kind == shell::WindowKind::overlay) {
    impl_->place_overlay(*w);
    gtk_widget_show(w->widget);
    OverlayStacking::make_click_through(w->widget);
    if (auto* gdk_window = gtk_widget_get_window(w->widget)) gdk_window_raise(gdk_window);
    return ok();
  }
  gtk_widget_show(w->widget);
  return ok();
}

Status WebHost::hide(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  gtk_widget_hide(w->widget);
  return ok();
}

Status WebHost::unminimize(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  gtk_window_deiconify(as<GtkWindow>(w->widget));
  return ok();
}

Status WebHost::focus(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  gtk_window_present_with_time(as<GtkWindow>(w->widget), gtk_get_current_event_time());
  return ok();
}

Status WebHost::maximize(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  gtk_window_maximize(as<GtkWindow>(w->widget));
  return ok();
}

Status WebHost::destroy(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  gtk_widget_destroy(w->widget);
  return ok();
}

Result<shell::Geometry> WebHost::geometry(std::string_view label) const {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  auto* gdk_window = gtk_widget_get_window(w->widget);
  if (!gdk_window || !gtk_widget_get_visible(w->widget)) return fail("shell.no_geometry", {{"label", label}});
  auto* window = as<GtkWindow>(w->widget);
  int scale = gtk_widget_get_scale_factor(w->widget);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  shell::Geometry g;
  g.x = x * scale;
  g.y = y * scale;
  g.width = static_cast<std::uint32_t>(width * scale);
  g.height = static_cast<std::uint32_t>(height * scale);
  g.maximized = (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return g;
}

Status WebHost::set_geometry(std::string_view label, const shell::Geometry& g) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  auto* window = as<GtkWindow>(w->widget);
  int scale = gtk_widget_get_scale_factor(w->widget);
  if (g.width > 0 && g.height > 0) {
    gtk_window_resize(window, static_cast<int>(g.width) / scale, static_cast<int>(g.height) / scale);
  }
  gtk_window_move(window, g.x / scale, g.y / scale);
  if (g.maximized) gtk_window_maximize(window);
  return ok();
}

void WebHost::flush_page(std::string_view label, std::chrono::milliseconds timeout, shell::Task then) {
  auto* w = impl_->find(label);
  if (!w) {
    impl_->ui.post(std::move(then));
    return;
  }
  auto flush = std::make_shared<Flush>();
  flush->then = std::move(then);
  flush->timer =
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<long long>(0, timeout.count())),
                         on_flush_timeout, new std::shared_ptr<Flush>(flush), delete_flush_ref);
  static constexpr std::string_view body =
      "const ipc = globalThis.__ztIpc; if (ipc) await ipc.beforeClose(); return true;";
  webkit_web_view_call_async_javascript_function(w->view, body.data(), static_cast<gssize>(body.size()),
                                                 nullptr, nullptr, nullptr, flush->cancel.get(),
                                                 on_flush_done, new std::shared_ptr<Flush>(flush));
}

void WebHost::emit(std::string_view label, std::string_view event, std::string payload_json) {
  post_to(impl_->ui, std::weak_ptr<Impl>(impl_),
          [label = std::string(label), event = std::string(event),
           payload = std::move(payload_json)](Impl& host) {
            if (auto* w = host.find(label)) host.emit_script(*w, event, payload);
          });
}

void WebHost::emit_all(std::string_view event, std::string payload_json) {
  post_to(impl_->ui, std::weak_ptr<Impl>(impl_),
          [event = std::string(event), payload = std::move(payload_json)](Impl& host) {
            for (const auto& [_, w] : host.windows) host.emit_script(*w, event, payload);
          });
}

GtkWindow* WebHost::gtk_window(std::string_view label) const {
  auto* w = impl_->find(label);
  return w ? as<GtkWindow>(w->widget) : nullptr;
}

}  // namespace zt::platform::linux_shell
