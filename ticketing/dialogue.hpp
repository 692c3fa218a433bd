#pragma once

// The steps that several ticket dialogues share, each written as the screens show it.

#include <cstddef>
#include <cstdint>

#include "catalogue/train.hpp"
#include "console/conio.hpp"

namespace ticketing {

// Clears the screen, lists the trains and reads a train number into `tno`. When the catalogue
// has no train of exactly that number, writes "\n\nTrain no. is invalid", waits for one key and
// returns false. A number too long for `tno` is never cut down to one that might exist.
template <std::size_t N>
bool ask_train(TRAIN& train, char (&tno)[N]) {
  console::clrscr();
  train.TRAIN_LIST();
  console::cout << "\n\n Enter the train no. ";
  if (!(console::cin >> tno) || train.FOUND_TRAIN(tno) == 0) {
    console::cout << "\n\nTrain no. is invalid";
    console::getch();
    return false;
  }
  return true;
}

// Reads the passenger's name (a fresh line), age and sex. An age of 5 or less, or one that is
// not a number, writes "\n No ticket is required upto age of 5", waits for one key and returns
// false. The sex question repeats until the answer is M, m, F or f, kept as typed.
bool ask_passenger(char (&pname)[26], std::int16_t& page, char& psex);

// Writes `prompt` and reads one character until it is y, Y, n or N; returns 'Y' or 'N'. With
// `at_bottom` each prompt is written at (1,25), otherwise wherever the cursor stands.
char ask_yes_no(const char* prompt, bool at_bottom = false);

}  // namespace ticketing
