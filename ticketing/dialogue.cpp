#include "ticketing/dialogue.hpp"

#include <cctype>

#include "console/conio.hpp"

using console::cin;
using console::cout;

namespace ticketing {

bool ask_passenger(char (&pname)[26], std::int16_t& page, char& psex) {
  console::clrscr();
  cout << "\n\n Enter name of passenger : ";
  console::gets(pname);
  page = 0;
  cout << "\n Enter age : ";
  cin >> page;
  if (page <= 5) {
    cout << "\n No ticket is required upto age of 5";
    console::getch();
    return false;
  }
  do {
    cout << "\n Enter sex (M/F) : ";
    cin >> psex;
  } while (std::toupper(static_cast<unsigned char>(psex)) != 'M' &&
           std::toupper(static_cast<unsigned char>(psex)) != 'F');
  return true;
}

char ask_yes_no(const char* prompt, bool at_bottom) {
  char ch = 0;
  do {
    if (at_bottom) console::gotoxy(1, 25);
    cout << prompt;
    cin >> ch;
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  } while (ch != 'Y' && ch != 'N');
  return ch;
}

}  // namespace ticketing
