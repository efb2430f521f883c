// The GTK save dialog itself, on the test display inside this process: where it opens, what it
// suggests and which file type it offers, as the operator sees them.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "../test_support.hpp"
#include "window/gtk_save_dialog.hpp"
#include "x_tools.hpp"

namespace corvane {
namespace save_dialog_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;

// The one file chooser among this process's windows, once the main loop has shown it.
GtkWidget* wait_for_chooser(std::chrono::seconds limit) {
  // GTK runs on the calling thread, so this loop has to turn the main loop itself for the dialog
  // to appear.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* it = windows; it != nullptr; it = it->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) found = GTK_WIDGET(it->data);
    }
    // Frees the list alone; the windows in it belong to GTK, so the one found stays valid.
    g_list_free(windows);
    if (found != nullptr) return found;
    g_usleep(20'000);
  }
  return nullptr;
}

// Asks the filter about a bare display name, so no such file has to exist; `contains` tells GTK
// which field is filled in.
bool offers(GtkFileFilter* filter, const char* name) {
  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = name;
  return gtk_file_filter_filter(filter, &info) != FALSE;
}

// What the dialog showed, copied out before it closes. Without a current filter its name stays
// empty and the three flags stay false.
struct Shown {
  std::string folder;
  std::string name;
  std::vector<std::string> filters;
  std::string current_filter;
  bool xlsx = false, upper_xlsx = false, adi = false;
};

// Opens the dialog from another thread as the endpoint does, reads it, and cancels it.
Shown show(const fs::path& start, const std::string& suggested, const std::optional<SaveFileType>& type) {
  window::GtkSaveDialog dialog;
  std::atomic<bool> client{true};
  // ask() blocks until the dialog is answered, so it gets a thread of its own while this one runs
  // GTK. It borrows the locals by reference, which is why both ways out below wait for the answer
  // first.
  auto answer = std::async(std::launch::async, [&] { return dialog.ask(start, suggested, type, [&] { return client.load(); }); });
  GtkWidget* chooser_widget = wait_for_chooser(30s);
  if (chooser_widget == nullptr) {
    // Reports the client as gone, so that ask() can give up, and keeps the main loop turning until
    // it has returned; throwing at once would leave the future's destructor waiting with nobody
    // running GTK.
    client = false;
    while (answer.wait_for(10ms) != std::future_status::ready) gtk_main_iteration_do(FALSE);
    throw std::runtime_error("no file chooser appeared");
  }
  auto* chooser = GTK_FILE_CHOOSER(chooser_widget);
  Shown shown;
  // GTK hands over a copy of the folder and of the name, each to be freed here; the folder may be
  // null.
  if (gchar* folder = gtk_file_chooser_get_current_folder(chooser)) {
    shown.folder = folder;
    g_free(folder);
  }
  if (gchar* name = gtk_file_chooser_get_current_name(chooser)) {
    shown.name = name;
    g_free(name);
  }
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  for (GSList* it = filters; it != nullptr; it = it->next) shown.filters.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(it->data)));
  // The filters and their names still belong to the chooser, so only the list is freed.
  g_slist_free(filters);
  if (GtkFileFilter* current = gtk_file_chooser_get_filter(chooser)) {
    shown.current_filter = gtk_file_filter_get_name(current);
    shown.xlsx = offers(current, "周三台网.xlsx");
    shown.upper_xlsx = offers(current, "NET.XLSX");
    shown.adi = offers(current, "net.adi");
  }
  gtk_dialog_response(GTK_DIALOG(chooser_widget), GTK_RESPONSE_CANCEL);
  while (answer.wait_for(10ms) != std::future_status::ready) gtk_main_iteration_do(FALSE);
  // get() also rethrows whatever ask() threw on its thread. A cancelled dialog must come back
  // empty.
  if (answer.get().has_value()) throw std::runtime_error("a cancelled dialog chose a file");
  return shown;
}

class GtkSaveDialogTest : public testing::Test {
 protected:
  // Runs once before the first SetUp, because the display and the settings backend must be in the
  // environment before GTK starts.
  static void SetUpTestSuite() {
    const std::string display = testing_support::test_display();
    ::setenv("DISPLAY", display.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // The chooser stores its view settings; they must not reach the settings of whoever runs the tests.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
  }
  void SetUp() override {
    // A failed assertion here skips the test's body, which could not use GTK without a display.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK cannot open the test display";
    fs::create_directories(downloads());
  }
  fs::path downloads() const { return tmp_.path() / "Downloads"; }
  TempDir tmp_;
};

TEST_F(GtkSaveDialogTest, KeptWorkbookOpensInDownloadsOfferingExcelWorkbooks) {
  const Shown shown = show(downloads(), "周三台网.xlsx", SaveFileType{"Excel 表格", "*.xlsx"});
  EXPECT_EQ(shown.folder, downloads().string());
  EXPECT_EQ(shown.name, "周三台网.xlsx");
  // The label and the pattern are shown together: "Excel 表格" and "*.xlsx" become one entry, and it
  // is the only one.
  EXPECT_EQ(shown.filters, std::vector<std::string>{"Excel 表格 (*.xlsx)"});
  EXPECT_EQ(shown.current_filter, "Excel 表格 (*.xlsx)");
  EXPECT_TRUE(shown.xlsx);
  // The pattern is given in lower case, yet NET.XLSX has to pass as well.
  EXPECT_TRUE(shown.upper_xlsx);
  EXPECT_FALSE(shown.adi);
}

TEST_F(GtkSaveDialogTest, ASaveThatNamesNoTypeHasNoFilter) {
  const Shown shown = show(downloads(), "net.adi", std::nullopt);
  EXPECT_EQ(shown.folder, downloads().string());
  EXPECT_EQ(shown.name, "net.adi");
  EXPECT_TRUE(shown.filters.empty());
  // With no type given the chooser has no current filter, so the text was never filled in.
  EXPECT_EQ(shown.current_filter, "");
}

}  // namespace save_dialog_test
}  // namespace corvane
