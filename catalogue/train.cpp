#include "catalogue/train.hpp"

#include <string_view>

#include "console/conio.hpp"
#include "records/files.hpp"
#include "records/record_file.hpp"
#include "records/ticket.hpp"

using console::cout;
using console::field;
using console::gotoxy;

void TRAIN::ADD_TRAIN(const char* tno, const char* tname) {
  set_text(train_no, tno);
  set_text(train_name, tname);
  // A seeding that cannot write shows nothing: the catalogue then simply stays short.
  records::append(records::kTrainFile, this, sizeof(TRAIN));
}

void TRAIN::ADDITION() {
  if (records::can_open(records::kTrainFile)) return;
  ADD_TRAIN("2021", "MORVATHI EXPRESS");
  ADD_TRAIN("2023", "ZOR EXPRESS");
  ADD_TRAIN("2025", "KIRVA EXPRESS");
  ADD_TRAIN("2027", "TESMO MAIL");
  ADD_TRAIN("2029", "SOLVEGA EXPRESS");
}

void TRAIN::TRAIN_LIST() {
  console::clrscr();
  records::Scan<TRAIN> file(records::kTrainFile);
  gotoxy(30, 1);
  cout << "LIST OF THE TRAINS";
  gotoxy(30, 2);
  cout << "******************";
  gotoxy(2, 4);
  cout << " TRAIN NO.        TRAIN NAME";
  gotoxy(1, 5);
  cout << "*****************************************************";
  std::int16_t row = 7;
  while (file.next(*this)) {
    gotoxy(4, row);
    cout << field(train_no);
    gotoxy(20, row);
    cout << field(train_name);
    ++row;
  }
}

std::int16_t TRAIN::FOUND_TRAIN(const char* tno) {
  std::int16_t found = 0;
  records::Scan<TRAIN> file(records::kTrainFile);
  while (file.next(*this)) {
    if (same_text(train_no, tno)) {
      found = 1;
      break;
    }
  }
  return found;
}
