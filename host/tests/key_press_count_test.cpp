// Counting the key presses the window hands to the page: a press WebKit gives back is not a new one.
#include "window/key_press_count.hpp"

#include <gtest/gtest.h>

namespace corvane::window {
namespace {

constexpr KeyPress press(std::uint32_t time, std::uint32_t keyval) { return {time, keyval, 36, 0}; }

TEST(KeyPressCount, CountsEachPressOnceEvenWhenItComesBackLater) {
  KeyPressCount keys;
  keys.taken(press(100, 'b'));
  keys.taken(press(160, 'g'));
  keys.taken(press(100, 'b'));  // the page did not take 'b': WebKit passes it through again
  keys.taken(press(220, 0xff0d));
  keys.taken(press(160, 'g'));
  EXPECT_EQ(keys.count(), 3u);
}

TEST(KeyPressCount, HeldKeyRepeatsAndTheSameKeyAgainAreNewPresses) {
  KeyPressCount keys;
  for (std::uint32_t t = 0; t < 10; ++t) keys.taken(press(1000 + t * 33, 'a'));  // auto-repeat
  keys.taken(KeyPress{1000, 'a', 36, 1});  // same time, Shift held: another key
  EXPECT_EQ(keys.count(), 11u);
}

TEST(KeyPressCount, ALongSessionKeepsCountingPastItsMemoryOfRecentPresses) {
  KeyPressCount keys;
  for (std::uint32_t t = 0; t < 1000; ++t) keys.taken(press(t, 'x'));
  keys.taken(press(999, 'x'));
  EXPECT_EQ(keys.count(), 1000u);
}

TEST(KeyPressCount, ANewPageStartsFromNothing) {
  KeyPressCount keys;
  keys.taken(press(1, 'a'));
  keys.new_page();
  EXPECT_EQ(keys.count(), 0u);
  keys.taken(press(1, 'a'));  // the same press on the new page counts
  EXPECT_EQ(keys.count(), 1u);
}

}  // namespace
}  // namespace corvane::window
