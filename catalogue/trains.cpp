/*
 * Holds the trains as one constant table and turns a train number into its position there. The
 * span takes its length from the array, so the lookup follows the number of rows by itself.
 * Positions count from 1, which leaves 0 free for an unknown number.
 */
#include "catalogue/trains.hpp"

#include <string_view>

namespace {
// Row order decides what train_index answers. Numbers of four characters and names of at most 16
// leave room for a NUL in the 5 and 20 byte record fields.
const Train kTable[] = {
    {"2021",
     "MORVATHI EXPRESS",
     "\t DELHI-MUMBAI EXPRESS",
     {{"ENTER 1 TO TRAVEL FROM DELHI TO MUMBAI", 10000, "mumbai"},
      {"ENTER 2 TO TRAVEL FROM DELHI TO JAIPUR", 3528, "jaipur"},
      {"ENTER 3 TO TRAVEL FROM DELHI TO GWALIOR", 5967, "gwalior"}}},
    {"2023",
     "ZOR EXPRESS",
     "\t DELHI-ASSAM EXPRESS",
     {{"ENTER 1 TO TRAVEL FROM DELHI TO DISPUR", 16000, "dispur"},
      {"ENTER 2 TO TRAVEL FROM DELHI TO KANPUR", 4566, "kanpur"},
      {"ENTER 3 TO TRAVEL FROM DELHI TO JALPAIGUDI", 8967, "jalpaigudi"}}},
    {"2025",
     "KIRVA EXPRESS",
     "\t DELHI-CHENNAI EXPRESS",
     {{"ENTER 1 TO TRAVEL FROM DELHI TO CHENNAI", 12000, "chennai"},
      {"ENTER 2 TO TRAVEL FROM DELHI TO BHOPAL", 6588, "bhopal"},
      {"ENTER 3 TO TRAVEL FROM DELHI TO HYDERABAD", 8967, "hyderabad"}}},
    {"2027",
     "TESMO MAIL",
     "\t DELHI-KERALA EXPRESS",
     {{"ENTER 1 TO TRAVEL FROM DELHI TO TRIVANDRUM", 20000, "trivandrum"},
      {"ENTER 2 TO TRAVEL FROM DELHI TO NAGPUR", 6789, "nagpur"},
      {"ENTER 3 TO TRAVEL FROM DELHI TO BHOPAL", 5967, "bhopal"}}},
    {"2029",
     "SOLVEGA EXPRESS",
     "\t DELHI-JAMMU EXPRESS",
     {{"ENTER 1 TO TRAVEL FROM DELHI TO SRINAGAR", 5890, "srinagar"},
      {"ENTER 2 TO TRAVEL FROM DELHI TO CHANDIGARH", 3528, "chandigarh"},
      {"ENTER 3 TO TRAVEL FROM DELHI TO SHIMLA", 1967, "shimla"}}},
};
}  // namespace

const std::span<const Train> kTrains{kTable};

std::int16_t train_index(const char* number) {
  for (std::size_t i = 0; i < kTrains.size(); ++i) {
    // Compares the characters, not the pointers, and the whole number: "2025" gives 3, "202" gives
    // 0.
    if (std::string_view(number) == kTrains[i].number) return static_cast<std::int16_t>(i + 1);
  }
  return 0;
}
