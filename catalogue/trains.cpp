#include "catalogue/trains.hpp"

#include <string_view>

const Train kTrains[kTrainCount] = {
    {"2021",
     "MORVATHI EXPRESS",
     "\t DELHI-MUMBAI EXPRESS",
     {{"ENTER 1 TO TRAVEL FROM DELHI TO MUMBAI", "\n No. of  Kms. : 10000", 10000, "mumbai"},
      {"ENTER 2 TO TRAVEL FROM DELHI TO JAIPUR", "\n No. of  Kms. : 3528", 3528, "jaipur"},
      {"ENTER 3 TO TRAVEL FROM DELHI TO GWALIOR", "\n No. of  kms. : 5967", 5967, "gwalior"}}},
    {"2023",
     "ZOR EXPRESS",
     "\t DELHI-ASSAM EXPRESS",
     {{"ENTER 1 TO TRAVEL FROM DELHI TO DISPUR", "\n No. of  Kms. : 16000", 16000, "dispur"},
      {"ENTER 2 TO TRAVEL FROM DELHI TO KANPUR", "\n No. of  Kms. : 4566", 4566, "kanpur"},
      {"ENTER 3 TO TRAVEL FROM DELHI TO JALPAIGUDI", "\n No. of  kms. : 8967", 8967,
       "jalpaigudi"}}},
    {"2025",
     "KIRVA EXPRESS",
     "\t DELHI-CHENNAI EXPRESS",
     {{"ENTER 1 TO TRAVEL FROM DELHI TO CHENNAI", "\n No. of  Kms. : 12000", 12000, "chennai"},
      {"ENTER 2 TO TRAVEL FROM DELHI TO BHOPAL", "\n No. of  Kms. : 6588", 6588, "bhopal"},
      {"ENTER 3 TO TRAVEL FROM DELHI TO HYDERABAD", "\n No. of  kms. : 8967", 8967, "hyderabad"}}},
    {"2027",
     "TESMO MAIL",
     "\t DELHI-KERALA EXPRESS",
     {{"ENTER 1 TO TRAVEL FROM DELHI TO TRIVANDRUM", "\n No. of  Kms. : 20000", 20000,
       "trivandrum"},
      {"ENTER 2 TO TRAVEL FROM DELHI TO NAGPUR", "\n No. of  Kms. : 6789", 6789, "nagpur"},
      {"ENTER 3 TO TRAVEL FROM DELHI TO BHOPAL", "\n No. of  kms. : 5967", 5967, "bhopal"}}},
    {"2029",
     "SOLVEGA EXPRESS",
     "\t DELHI-JAMMU EXPRESS",
     {{"ENTER 1 TO TRAVEL FROM DELHI TO SRINAGAR", "\n No. of  Kms. : 5890", 5890, "srinagar"},
      {"ENTER 2 TO TRAVEL FROM DELHI TO CHANDIGARH", "\n No. of  Kms. : 3528", 3528, "chandigarh"},
      {"ENTER 3 TO TRAVEL FROM DELHI TO SHIMLA", "\n No. of  kms. : 1967", 1967, "shimla"}}},
};

std::int16_t train_index(const char* number) {
  for (int i = 0; i < kTrainCount; ++i) {
    if (std::string_view(number) == kTrains[i].number) return static_cast<std::int16_t>(i + 1);
  }
  return 0;
}
