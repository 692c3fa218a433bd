/*
 * Tracks the console in use. Each Use saves the previous pointer and restores it, so nested ones
 * must end in reverse order.
 */
#include "console/conio.hpp"

#include <stdexcept>
#include <string>

namespace console {

namespace {
Console* active = nullptr;
}

Use::Use(Console& console) : previous_(active) { active = &console; }

Use::~Use() { active = previous_; }

Console& current() {
  if (active == nullptr) throw std::logic_error("no console is in use");
  return *active;
}

const Out& Out::operator<<(int number) const {
  current().write(std::to_string(number));
  return *this;
}

}  // namespace console
