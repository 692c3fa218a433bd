#include "catalogue/route.hpp"

#include <cstdio>

#include "console/conio.hpp"

using console::cin;
using console::cout;
using console::endl;

RouteChoice ROUTE_MENU(const char* tno, MenuFor caller) {
  RouteChoice choice;
  choice.train_index = train_index(tno);
  if (choice.train_index == 0) return choice;

  const Train& train = kTrains[choice.train_index - 1];
  // The reservation writes the heading of 2021 with a blank where the others have a tab.
  if (choice.train_index == 1 && caller == MenuFor::Reservation) {
    cout << " DELHI-MUMBAI EXPRESS" << endl;
  } else {
    cout << train.heading << endl;
  }
  cout << "\t MAIN MENU" << endl;
  for (const Route& route : train.routes) cout << route.option_line << endl;

  std::int16_t x = 0;
  cout << "ENTER YOUR CHOICE: ";
  cin >> x;
  if (x < 1 || x > 3) {
    cout << "Wrong choice!!!";
    return choice;
  }
  const Route& route = train.routes[x - 1];
  // Every train's third route writes its unit in lower case.
  cout << "\n No. of  " << (x == 3 ? "kms." : "Kms.") << " : " << route.km;
  choice.chosen = true;
  choice.km = route.km;
  std::snprintf(choice.from, sizeof choice.from, "%s", "delhi");
  std::snprintf(choice.to, sizeof choice.to, "%s", route.to);
  return choice;
}

std::int16_t fare(std::int16_t km) {
  const float factor = 0.75F;
  return static_cast<std::int16_t>(static_cast<float>(km) * factor);
}
