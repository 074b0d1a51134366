/*
 * Runs a native file or folder dialog on the GTK main thread while the calling worker blocks on a
 * future. pick_path hands its promise to the posted lambda as a raw pointer, and the dialog then
 * owns it as object data. on_response stores the choice and drops the dialog, which wakes the
 * worker with a path or nullopt.
 */
#include "shell/pickers.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "shell/gobject_ptr.h"
#include "shell/main_thread.h"

namespace vantoria::shell {

namespace {

using Choice = std::optional<std::string>;

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* result = static_cast<std::promise<Choice>*>(data);
  Choice choice;
  if (response == GTK_RESPONSE_ACCEPT) {
    const GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (path)
      choice = path.get();
  }
  // Must come before the unref, which can free the promise.
  result->set_value(std::move(choice));
  g_object_unref(dialog);  // the promise goes with it
}

void destroy_promise(gpointer data) {
  std::unique_ptr<std::promise<Choice>>(static_cast<std::promise<Choice>*>(data));
}

}  // namespace

std::optional<std::string> pick_path(PickKind kind, std::string_view title) {
  if (on_main_thread())
    return std::nullopt;

  auto result = std::make_unique<std::promise<Choice>>();
  std::future<Choice> choice = result->get_future();
  post_to_main([kind, title = std::string(title), result = result.release()] {
    const bool folder = kind == PickKind::folder;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), nullptr,
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        folder ? "_Select" : "_Open", "_Cancel");
    // From here the dialog owns the promise. If the dialog goes without a response, the promise
    // dies unset and choice.get() throws broken_promise, which pick_path turns into nullopt.
    g_object_set_data_full(G_OBJECT(dialog), "vantoria-choice", result, destroy_promise);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), result);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  try {
    return choice.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

}  // namespace vantoria::shell
