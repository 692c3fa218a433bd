/*
 * Keeps the pointer to the console in use, which OnScreen objects set and restore.
 */
#include "console/conio.hpp"

#include <stdexcept>
#include <string>

namespace console {

namespace {
Console* active = nullptr;
}

// Nested objects must end in reverse order for each to restore the right console.
OnScreen::OnScreen(Console& console) : previous_(active) { active = &console; }

OnScreen::~OnScreen() { active = previous_; }

Console& on_screen() {
  if (active == nullptr) throw std::logic_error("no console is in use");
  return *active;
}

const Out& Out::operator<<(int number) const {
  on_screen().write(std::to_string(number));
  return *this;
}

}  // namespace console
