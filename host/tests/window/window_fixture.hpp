#pragma once

// A test that starts the real program with its window on the test display, in a HOME and a
// working folder of its own.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>

#include "../integration/host_process.hpp"
#include "../test_support.hpp"
#include "x_tools.hpp"

namespace corvane::testing_support {

// How long a page in the window may take to report.
inline constexpr std::chrono::seconds kPageWait{60};

class WindowFixture : public testing::Test {
 protected:
  void SetUp() override {
    display_ = test_display();
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(work());
  }

  std::filesystem::path home() const { return tmp_.path() / "home"; }
  std::filesystem::path work() const { return tmp_.path() / "work"; }

  // Without a dist/ in the working folder the window shows the console built in the source tree.
  HostProcess::Options window_options() const {
    HostProcess::Options o{.home = home(), .working_folder = work()};
    o.serve_only = false;
    o.env["DISPLAY"] = display_;
    o.unset = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_DATA_HOME", "XDG_CACHE_HOME", "CORVANE_SERVE_ONLY"};
    return o;
  }

  std::string display_;
  TempDir tmp_;
};

}  // namespace corvane::testing_support

// The names every window test uses.
namespace corvane::window_tests {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing_support;
using nlohmann::json;
}  // namespace corvane::window_tests
