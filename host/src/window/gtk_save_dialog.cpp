#include "window/gtk_save_dialog.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace corvane::window {

namespace fs = std::filesystem;

namespace {

// How often the waiting thread looks whether its client is still there.
constexpr auto kClientCheckInterval = std::chrono::milliseconds(250);

// Shared by the asking thread and the main loop; the GTK members are touched on the main loop only.
struct DialogJob {
  fs::path start_folder;
  std::string suggested_name;
  std::optional<SaveFileType> type;
  GtkWindow* parent = nullptr;

  std::mutex mutex;
  std::condition_variable answered_cv;
  bool answered = false;
  bool abandoned = false;  // the client went away: show nothing, write nothing
  std::optional<fs::path> chosen;

  GtkWidget* dialog = nullptr;  // main loop only
};

using JobRef = std::shared_ptr<DialogJob>;

// Hands a job to the GTK main loop; the callback owns one reference until it has run.
void on_main_loop(const JobRef& job, GSourceFunc run) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run, new JobRef(job), [](gpointer data) { delete static_cast<JobRef*>(data); });
}

void answer(DialogJob& job, std::optional<fs::path> path) {
  {
    std::lock_guard lock(job.mutex);
    job.answered = true;
    job.chosen = std::move(path);
  }
  job.answered_cv.notify_all();
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  const JobRef job = *static_cast<JobRef*>(data);
  std::optional<fs::path> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = fs::path(name);
      g_free(name);
    }
  }
  answer(*job, std::move(path));
  if (job->dialog != nullptr) {
    job->dialog = nullptr;
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }
}

// Where the chooser opens; never left to its default, which is the working folder.
fs::path usable_start_folder(const fs::path& wanted) {
  std::error_code ec;
  if (!wanted.empty() && fs::is_directory(wanted, ec)) return wanted;
  return fs::path(g_get_home_dir());
}

gboolean show_dialog(gpointer data) {
  const JobRef job = *static_cast<JobRef*>(data);
  {
    std::lock_guard lock(job->mutex);
    if (job->abandoned) return G_SOURCE_REMOVE;
  }
  // Under the chooser's usual title and buttons; a filter only when the request names its type.
  GtkWidget* dialog = gtk_file_chooser_dialog_new(g_dgettext("gtk30", "Save File"), job->parent,
                                                  GTK_FILE_CHOOSER_ACTION_SAVE, g_dgettext("gtk30", "_Cancel"),
                                                  GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_Save"),
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Modal to the main window and kept on top of it; a window group of its own keeps GTK's grab to
  // the dialog, so closing the main window still ends the program while a dialog is open.
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, GTK_WINDOW(dialog));
  g_object_unref(group);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, usable_start_folder(job->start_folder).c_str());
  gtk_file_chooser_set_current_name(chooser, job->suggested_name.c_str());
  if (job->type) {
    GtkFileFilter* filter = gtk_file_filter_new();
    const std::string label = job->type->name + " (" + job->type->pattern + ")";
    gtk_file_filter_set_name(filter, label.c_str());
    // GTK 3 compares patterns case by case; a file saved on Windows may well be NET.XLSX.
    gtk_file_filter_add_pattern(filter, job->type->pattern.c_str());
    std::string upper = job->type->pattern;
    for (char& c : upper) c = static_cast<char>(g_ascii_toupper(c));
    if (upper != job->type->pattern) gtk_file_filter_add_pattern(filter, upper.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    gtk_file_chooser_set_filter(chooser, filter);
  }
  job->dialog = dialog;
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new JobRef(job),
                        [](gpointer ref, GClosure*) { delete static_cast<JobRef*>(ref); }, GConnectFlags{});
  gtk_widget_show(dialog);
  return G_SOURCE_REMOVE;
}

gboolean close_dialog(gpointer data) {
  const JobRef job = *static_cast<JobRef*>(data);
  if (GtkWidget* dialog = job->dialog) {
    job->dialog = nullptr;
    gtk_widget_destroy(dialog);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<fs::path> GtkSaveDialog::ask(const fs::path& start_folder, const std::string& suggested_name,
                                           const std::optional<SaveFileType>& type, const ClientWaiting& waiting) {
  auto job = std::make_shared<DialogJob>();
  job->start_folder = start_folder;
  job->suggested_name = suggested_name;
  job->type = type;
  job->parent = parent_.load();
  // Queued even when the loop does not run yet: GTK is never called from this thread.
  on_main_loop(job, show_dialog);

  std::unique_lock lock(job->mutex);
  while (!job->answered_cv.wait_for(lock, kClientCheckInterval, [&] { return job->answered; })) {
    lock.unlock();
    const bool still_waiting = waiting();
    lock.lock();
    if (!still_waiting && !job->answered) {
      job->abandoned = true;
      lock.unlock();
      on_main_loop(job, close_dialog);
      return std::nullopt;
    }
  }
  return job->chosen;
}

}  // namespace corvane::window
