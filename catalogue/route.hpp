#pragma once

#include <cstdint>

#include "catalogue/trains.hpp"

// The route menu of a train (its routes stand in catalogue/trains.hpp) and the fare rule.

// Which of the two callers runs the menu: only the heading of train 2021 differs.
enum class MenuFor { Reservation, WaitingList };

// What ROUTE_MENU hands back. km, from and to are set only when `chosen`.
struct RouteChoice {
  std::int16_t train_index = 0;  // from 1, as train_index() gives it; 0 when none of the trains
  bool chosen = false;
  std::int16_t km = 0;
  char from[15] = {};
  char to[15] = {};
};

// Writes the route menu of train `tno` at the cursor and reads the choice. A number that is none
// of the trains writes and reads nothing. A choice other than 1 to 3 writes
// "Wrong choice!!!" and chooses nothing.
RouteChoice ROUTE_MENU(const char* tno, MenuFor caller);

// km times 0.75 in single precision, the fraction dropped.
std::int16_t fare(std::int16_t km);
