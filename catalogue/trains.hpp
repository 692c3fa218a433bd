#pragma once

// The railway's trains, each in one place (catalogue/trains.cpp): its number, its name as
// TRAIN.DAT is seeded with it, the heading of its route menu and its three routes, all from
// Delhi. A sixth train is one more row there; the seeding, the route menu and the seat counts
// take what they need from the table.

#include <cstdint>
#include <span>

struct Route {
  const char* option_line;  // "ENTER 1 TO TRAVEL FROM DELHI TO MUMBAI"
  std::int16_t km;          // the distance, which the route menu shows
  const char* to;           // destination, lower case
};

struct Train {
  const char* number;
  const char* name;     // in TRAIN.DAT
  const char* heading;  // of the route menu, as the waiting-list registration writes it
  Route routes[3];
};

// The table, as many trains as it has rows.
extern const std::span<const Train> kTrains;

// The train's place in the table from 1, or 0 when the number is none of them.
std::int16_t train_index(const char* number);
