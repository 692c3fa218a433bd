#pragma once

// The railway's trains, each in one place: its number, its name as TRAIN.DAT is seeded with it,
// the heading of its route menu and its three routes, all from Delhi. A sixth train is one more
// row here; the seeding, the route menu and the seat counters take their sizes from this table.

#include <cstdint>

struct Route {
  const char* option_line;  // "ENTER 1 TO TRAVEL FROM DELHI TO MUMBAI"
  const char* distance;     // the distance message, "\n No. of  Kms. : 10000"
  std::int16_t km;
  const char* to;  // destination, lower case
};

struct Train {
  const char* number;
  const char* name;     // in TRAIN.DAT
  const char* heading;  // of the route menu, as the waiting-list registration writes it
  Route routes[3];
};

inline constexpr int kTrainCount = 5;
extern const Train kTrains[kTrainCount];

// The train's place in the table from 1, or 0 when the number is none of them.
std::int16_t train_index(const char* number);
