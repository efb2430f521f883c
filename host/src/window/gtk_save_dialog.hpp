#pragma once

#include <gtk/gtk.h>

#include <atomic>

#include "endpoints/save_dialog.hpp"

namespace corvane::window {

// GTK's file chooser in save mode, modal to the main window. Built and shown only by the
// GTK main loop; the asking thread waits for the operator while the main loop (and the server)
// carry on, and closes the dialog when its client gives up.
class GtkSaveDialog final : public SaveDialog {
 public:
  std::optional<std::filesystem::path> ask(const std::filesystem::path& start_folder, const std::string& suggested_name,
                                           const std::optional<SaveFileType>& type,
                                           const ClientWaiting& waiting) override;

  // The window the dialogs belong to; set on the main thread before its loop runs.
  void set_parent(GtkWindow* parent) { parent_.store(parent); }

 private:
  std::atomic<GtkWindow*> parent_{nullptr};
};

}  // namespace corvane::window
