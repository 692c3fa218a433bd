#include "catalogue/train.hpp"

#include <string>
#include <string_view>

#include "console/conio.hpp"
#include "records/append.hpp"
#include "records/fields.hpp"
#include "records/files.hpp"
#include "records/links.hpp"
#include "records/replace.hpp"
#include "records/scan.hpp"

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
  // A TRAIN.NEW of a first start that was cut off never held a whole catalogue.
  records::remove_leftovers(records::kTrainFile, {records::kTrainNew});
  records::Status why;
  records::Kind kind = records::kind_of(records::kTrainFile, why);
  if (kind == records::Kind::Regular) why = records::check_readable(records::kTrainFile);
  if (kind != records::Kind::Missing) {
    if (!why.ok()) {
      throw CatalogueUnusable(std::string(records::kTrainFile) +
                              " could not be read: " + why.reason());
    }
    return;  // whatever it holds, an empty file included, is the catalogue
  }
  static constexpr const char* kTrains[5][2] = {{"2021", "MORVATHI EXPRESS"},
                                                {"2023", "ZOR EXPRESS"},
                                                {"2025", "KIRVA EXPRESS"},
                                                {"2027", "TESMO MAIL"},
                                                {"2029", "SOLVEGA EXPRESS"}};
  std::string seeded;
  for (const auto& train : kTrains) {
    set_text(train_no, train[0]);
    set_text(train_name, train[1]);
    seeded.append(reinterpret_cast<const char*>(this), sizeof(TRAIN));
  }
  // Without a catalogue every train would be refused, with no word of why.
  records::Status made = records::install(records::kTrainFile, records::kTrainNew, seeded);
  if (!made.ok()) {
    throw CatalogueUnusable(std::string(records::kTrainFile) +
                            " could not be made: " + made.reason());
  }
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
