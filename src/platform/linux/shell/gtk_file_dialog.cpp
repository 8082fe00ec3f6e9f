/*
 * Shows a native file chooser and returns at once; the answer arrives later through the "response"
 * signal, whose handler passes the caller's callback a path or nullopt. A heap-allocated Pending
 * carries the dialog and the callback from one to the other.
 */
#include "platform/linux/shell/gtk_file_dialog.hpp"

#include <gtk/gtk.h>

#include "platform/linux/shell/glib_util.hpp"

namespace zt::platform::linux_shell {
namespace {

struct Pending {
  GtkFileChooserNative* dialog;
  std::function<void(std::optional<std::string>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back ownership from the signal's data pointer, so Pending is freed when the handler
  // returns.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharPtr path(gtk_file_chooser_get_filename(as<GtkFileChooser>(dialog)));
    // Even an accepted choice has no path when it is not a local file; that too answers nullopt.
    if (path) chosen = path.get();
  }
  g_object_unref(pending->dialog);
  pending->done(std::move(chosen));
}

}  // namespace

void GtkFileDialog::open_file(const shell::OpenFileRequest& request,
                              std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request.title.c_str(), windows_.gtk_window(request.parent),
                                  GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(as<GtkFileChooser>(dialog), filter);  // takes the filter
  }
  gtk_native_dialog_set_modal(as<GtkNativeDialog>(dialog), TRUE);
  connect(dialog, "response", on_response, new Pending{dialog, std::move(done)});
  gtk_native_dialog_show(as<GtkNativeDialog>(dialog));
}

}  // namespace zt::platform::linux_shell
