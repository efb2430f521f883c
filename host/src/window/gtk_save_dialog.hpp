#pragma once

#include "endpoints/save_dialog.hpp"

namespace corvane::window {

// GTK's native file chooser in save mode. Shown on the GTK main thread; the asking thread waits
// for the operator while the main loop (and the server) carry on.
class GtkSaveDialog final : public SaveDialog {
 public:
  std::optional<std::filesystem::path> ask(const std::filesystem::path& start_folder,
                                           const std::string& suggested_name) override;
};

}  // namespace corvane::window
