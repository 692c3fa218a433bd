/*
 * Keeps the catalogue file and reads it back, with the object itself as the record buffer. Seeding
 * fills the two fields and copies the object's bytes out once per train; both readers let a scan
 * overwrite the object record by record. Whatever the fields held before any of these calls is
 * therefore lost.
 */
#include "catalogue/train.hpp"

#include <string>
#include <string_view>

#include "catalogue/trains.hpp"
#include "console/conio.hpp"
#include "records/fields.hpp"
#include "records/files.hpp"
#include "records/replace.hpp"
#include "records/scan.hpp"
#include "records/scratch.hpp"

using console::cout;
using console::field;
using console::gotoxy;

void TRAIN::ADDITION() {
  // A TRAIN.NEW of a first start that was cut off never held a whole catalogue.
  records::remove_leftovers(records::kTrainFile, {records::kTrainNew});
  records::Status why;
  records::Kind kind = records::kind_of(records::kTrainFile, why);
  // The two checks share `why`, so the test below covers a kind that could not be told as well as
  // a regular file that cannot be read.
  if (kind == records::Kind::Regular) why = records::check_readable(records::kTrainFile);
  if (kind != records::Kind::Missing) {
    if (!why.ok()) {
      throw CatalogueUnusable(std::string(records::kTrainFile) +
                              " could not be read: " + why.reason());
    }
    return;  // whatever it holds, an empty file included, is the catalogue
  }
  std::string seeded;
  for (const Train& train : kTrains) {
    set_text(train_no, train.number);
    set_text(train_name, train.name);
    // Each pass reuses the same 25 bytes, so they are appended before the next train overwrites
    // them; five trains make 125 bytes.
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

std::int16_t TRAIN::FOUND_TRAIN(const char* tno, std::string* unreadable) {
  std::int16_t found = 0;
  records::Scan<TRAIN> file(records::kTrainFile);
  while (file.next(*this)) {
    // Stopping at the first match leaves that record in the object, so its train_name can be used
    // after the call.
    if (same_text(train_no, tno)) {
      found = 1;
      break;
    }
  }
  // A match found before a read failure still counts. Without a failure `unreadable` keeps its old
  // value.
  if (found == 0 && file.failed() && unreadable != nullptr) *unreadable = file.status().reason();
  return found;
}
