#pragma once

// How many key presses the window has handed to the page since the page was loaded. WebKit gives a
// key the page did not take back to the window, which passes it through the view's handlers a second
// time; such a second pass of the same press is not counted again.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvane::window {

struct KeyPress {
  std::uint32_t time = 0;  // the display's time stamp of the press, in ms
  std::uint32_t keyval = 0;
  std::uint16_t keycode = 0;
  std::uint32_t state = 0;
  bool operator==(const KeyPress&) const = default;
};

class KeyPressCount {
 public:
  void taken(const KeyPress& press) {
    for (const auto& seen : recent_) {
      if (seen && *seen == press) return;
    }
    recent_[next_] = press;
    next_ = (next_ + 1) % recent_.size();
    ++count_;
  }
  void new_page() { *this = KeyPressCount{}; }
  unsigned long count() const { return count_; }

 private:
  // A key comes back once the page has handled it, after at most a few later presses.
  std::array<std::optional<KeyPress>, 32> recent_{};
  std::size_t next_ = 0;
  unsigned long count_ = 0;
};

}  // namespace corvane::window
