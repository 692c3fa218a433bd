#pragma once

#include <cstdint>

// The fixed routes of the five trains, all from Delhi, and the fare rule.

struct Route {
  const char* option_line;  // "ENTER 1 TO TRAVEL FROM DELHI TO MUMBAI"
  const char* distance;     // the distance message, "\n No. of  Kms. : 10000"
  std::int16_t km;
  const char* to;  // destination, lower case
};

struct TrainRoutes {
  const char* number;
  const char* heading;  // as the waiting-list registration writes it
  Route routes[3];
};

inline constexpr int kRouteTrains = 5;
extern const TrainRoutes kRoutes[kRouteTrains];

// Which of the two callers runs the menu: only the heading of train 2021 differs.
enum class MenuFor { Reservation, WaitingList };

// What ROUTE_MENU hands back. km, from and to are set only when `chosen`.
struct RouteChoice {
  std::int16_t train_index = 0;  // 1 to 5; 0 when the number is none of the five
  bool chosen = false;
  std::int16_t km = 0;
  char from[15] = {};
  char to[15] = {};
};

// Writes the route menu of train `tno` at the cursor and reads the choice. A number that is none
// of the five trains writes and reads nothing. A choice other than 1 to 3 writes
// "Wrong choice!!!" and chooses nothing.
RouteChoice ROUTE_MENU(const char* tno, MenuFor caller);

// km times 0.75 in single precision, the fraction dropped.
std::int16_t fare(std::int16_t km);
