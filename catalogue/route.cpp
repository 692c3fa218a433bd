#include "catalogue/route.hpp"

#include <cstdio>
#include <string_view>

#include "console/conio.hpp"

using console::cin;
using console::cout;
using console::endl;

const TrainRoutes kRoutes[kRouteTrains] = {
    {"2021",
     "\t DELHI-MUMBAI EXPRESS",
     {{"ENTER 1 TO TRAVEL FROM DELHI TO MUMBAI", "\n No. of  Kms. : 10000", 10000, "mumbai"},
      {"ENTER 2 TO TRAVEL FROM DELHI TO JAIPUR", "\n No. of  Kms. : 3528", 3528, "jaipur"},
      {"ENTER 3 TO TRAVEL FROM DELHI TO GWALIOR", "\n No. of  kms. : 5967", 5967, "gwalior"}}},
    {"2023",
     "\t DELHI-ASSAM EXPRESS",
     {{"ENTER 1 TO TRAVEL FROM DELHI TO DISPUR", "\n No. of  Kms. : 16000", 16000, "dispur"},
      {"ENTER 2 TO TRAVEL FROM DELHI TO KANPUR", "\n No. of  Kms. : 4566", 4566, "kanpur"},
      {"ENTER 3 TO TRAVEL FROM DELHI TO JALPAIGUDI", "\n No. of  kms. : 8967", 8967,
       "jalpaigudi"}}},
    {"2025",
     "\t DELHI-CHENNAI EXPRESS",
     {{"ENTER 1 TO TRAVEL FROM DELHI TO CHENNAI", "\n No. of  Kms. : 12000", 12000, "chennai"},
      {"ENTER 2 TO TRAVEL FROM DELHI TO BHOPAL", "\n No. of  Kms. : 6588", 6588, "bhopal"},
      {"ENTER 3 TO TRAVEL FROM DELHI TO HYDERABAD", "\n No. of  kms. : 8967", 8967, "hyderabad"}}},
    {"2027",
     "\t DELHI-KERALA EXPRESS",
     {{"ENTER 1 TO TRAVEL FROM DELHI TO TRIVANDRUM", "\n No. of  Kms. : 20000", 20000,
       "trivandrum"},
      {"ENTER 2 TO TRAVEL FROM DELHI TO NAGPUR", "\n No. of  Kms. : 6789", 6789, "nagpur"},
      {"ENTER 3 TO TRAVEL FROM DELHI TO BHOPAL", "\n No. of  kms. : 5967", 5967, "bhopal"}}},
    {"2029",
     "\t DELHI-JAMMU EXPRESS",
     {{"ENTER 1 TO TRAVEL FROM DELHI TO SRINAGAR", "\n No. of  Kms. : 5890", 5890, "srinagar"},
      {"ENTER 2 TO TRAVEL FROM DELHI TO CHANDIGARH", "\n No. of  Kms. : 3528", 3528, "chandigarh"},
      {"ENTER 3 TO TRAVEL FROM DELHI TO SHIMLA", "\n No. of  kms. : 1967", 1967, "shimla"}}},
};

RouteChoice ROUTE_MENU(const char* tno, MenuFor caller) {
  RouteChoice choice;
  for (int i = 0; i < kRouteTrains; ++i) {
    if (std::string_view(tno) == kRoutes[i].number) {
      choice.train_index = static_cast<std::int16_t>(i + 1);
      break;
    }
  }
  if (choice.train_index == 0) return choice;

  const TrainRoutes& train = kRoutes[choice.train_index - 1];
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
  cout << route.distance;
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
