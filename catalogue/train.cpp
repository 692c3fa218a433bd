/*
 * Seeds, lists and searches the stored train records. One TRAIN object serves as the record
 * buffer: seeding fills it from kTrains and appends its bytes to a string, while the reads copy
 * each stored record over it before using its fields.
 */
#include "catalogue/train.hpp"

#include <cstddef>
#include <cstring>
#include <string>

#include "catalogue/trains.hpp"
#include "console/conio.hpp"
#include "layouts/fields.hpp"
#include "store/store.hpp"

using console::cout;
using console::field;
using console::gotoxy;

// Records are stored as the raw bytes of the object, so the name must follow the number with no
// padding between.
static_assert(offsetof(TRAIN, train_name) == sizeof(TRAIN::train_no));

// All records go to the store in one call, in table order; the object is left holding the last
// train.
void TRAIN::ADDITION() {
  std::string seeded;
  for (const Train& train : kTrains) {
    set_text(train_no, train.number);
    set_text(train_name, train.name);
    seeded.append(reinterpret_cast<const char*>(this), sizeof(TRAIN));
  }
  // Without a catalogue every train would be refused, with no word of why.
  if (store::Outcome made = store::used().seed_trains(seeded); !made.ok()) {
    throw CatalogueUnusable(made.reason);
  }
}

bool TRAIN::TRAIN_LIST() {
  console::clrscr();
  gotoxy(30, 1);
  cout << "LIST OF THE TRAINS";
  gotoxy(30, 2);
  cout << "******************";
  gotoxy(2, 4);
  cout << " TRAIN NO.        TRAIN NAME";
  gotoxy(1, 5);
  cout << "*****************************************************";
  std::int16_t row = 7;
  store::Outcome read = store::used().each_train([&](const char* record) {
    std::memcpy(this, record, sizeof(TRAIN));
    gotoxy(4, row);
    cout << field(train_no);
    gotoxy(20, row);
    cout << field(train_name);
    ++row;
    return true;
  });
  if (read.ok()) return true;
  // An empty list would say there is no train: the catalogue could not be read, and that is said.
  cout << "\n\nTrains could not be read: " << console::Words{read.reason};
  console::getch();
  return false;
}

// Returns 1 for a match and 0 for none, not a place in the table as train_index() does.
std::int16_t TRAIN::FOUND_TRAIN(const char* tno, std::string* unreadable) {
  std::int16_t found = 0;
  store::Outcome read = store::used().each_train([&](const char* record) {
    std::memcpy(this, record, sizeof(TRAIN));
    if (same_text(train_no, tno)) found = 1;
    return found == 0;
  });
  // A match found before a read error still counts; the reason is handed back only when nothing
  // matched.
  if (found == 0 && !read.ok() && unreadable != nullptr) *unreadable = read.reason;
  return found;
}
