#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace corvane {

// Whether the client that asked still waits for the answer (it may give up and disconnect).
using ClientWaiting = std::function<bool()>;

// A file type the dialog offers as its filter: the name the operator reads ("Excel workbook") and
// one glob of file names ("*.xlsx").
struct SaveFileType {
  std::string name;
  std::string pattern;
  bool operator==(const SaveFileType&) const = default;
};

// The platform's save-file dialog: blocks the calling thread until the operator closes it.
class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // The chosen full path, or nothing when the operator cancelled. `type`, when given, is offered as
  // the dialog's filter. `waiting` is asked now and then while the dialog is open; once it says no,
  // the dialog closes and nothing is chosen.
  virtual std::optional<std::filesystem::path> ask(const std::filesystem::path& start_folder,
                                                   const std::string& suggested_name,
                                                   const std::optional<SaveFileType>& type,
                                                   const ClientWaiting& waiting) = 0;
};

// Connection threads start before the window exists; a request that wants the dialog waits here
// until start-up has decided between a window (a dialog) and serving only (none).
class SaveDialogLink {
 public:
  void provide(SaveDialog* dialog) {
    {
      std::lock_guard lock(mutex_);
      dialog_ = dialog;
      decided_ = true;
    }
    decided_cv_.notify_all();
  }

  SaveDialog* wait() {
    std::unique_lock lock(mutex_);
    decided_cv_.wait(lock, [this] { return decided_; });
    return dialog_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable decided_cv_;
  bool decided_ = false;
  SaveDialog* dialog_ = nullptr;
};

}  // namespace corvane
