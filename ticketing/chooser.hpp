#pragma once

// The travel-date chooser: the screen of the reservation and the registration that offers today
// and the next three days.

#include <cstdint>

// Shows today and the next three days, writes `prompt` and reads the choice. Returns 1 to 4 and
// sets d, m, y to that date; on any other answer writes "\n\nInvalid data", waits for one key
// and returns 0.
std::int16_t CHOOSE_DATE(const char* prompt, std::int16_t& d, std::int16_t& m, std::int16_t& y);
