#include "window/gtk_save_dialog.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>

namespace corvane::window {

namespace fs = std::filesystem;

namespace {

struct DialogJob {
  fs::path start_folder;
  std::string suggested_name;
  std::promise<std::optional<fs::path>> chosen;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
  std::optional<fs::path> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = fs::path(name);
      g_free(name);
    }
  }
  job->chosen.set_value(std::move(path));
  g_object_unref(dialog);
}

gboolean show_dialog(gpointer data) {
  auto* job = static_cast<DialogJob*>(data);
  // No owner window and no filter, under the chooser's own title and buttons.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  std::error_code ec;
  if (fs::is_directory(job->start_folder, ec)) {
    gtk_file_chooser_set_current_folder(chooser, fs::absolute(job->start_folder, ec).c_str());
  }
  gtk_file_chooser_set_current_name(chooser, job->suggested_name.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<fs::path> GtkSaveDialog::ask(const fs::path& start_folder, const std::string& suggested_name) {
  auto* job = new DialogJob{start_folder, suggested_name, {}};
  auto chosen = job->chosen.get_future();
  g_main_context_invoke(nullptr, show_dialog, job);  // the job is freed by the response handler
  return chosen.get();
}

}  // namespace corvane::window
