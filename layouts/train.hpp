#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One train of the catalogue, exactly as TRAIN.DAT stores it: 25 bytes, packed. The object is
// also the buffer through which the catalogue is read and written.
#pragma pack(push, 1)
class TRAIN {
 public:
  // The operations are the catalogue's (catalogue/), the frame's the menu's (app/frame.cpp).

  // The screen frame of the main menu, defined in app/frame.cpp with the menu.
  void full();
  void background();

  // Seeds TRAIN.DAT with the trains of catalogue/trains.hpp when it does not exist, whole or not at
  // all (through a scratch file of TRAIN.NEW). Throws CatalogueUnusable when it exists but cannot
  // be read (it is then never replaced), or when it is missing and cannot be made.
  void ADDITION();
  // Draws the list of the trains and returns true without waiting; the cursor is left right
  // behind the last name written. When the catalogue cannot be read, writes "\n\nTrains could
  // not be read: " and the reason where the list stands, waits for one key and returns false.
  bool TRAIN_LIST();
  // 1 when TRAIN.DAT holds a train with exactly this number, else 0. When TRAIN.DAT cannot be
  // read, 0, and `unreadable` (if given) gets the reason.
  std::int16_t FOUND_TRAIN(const char* tno, std::string* unreadable = nullptr);

  char train_no[5];
  char train_name[20];
};
#pragma pack(pop)

static_assert(sizeof(TRAIN) == 25);
static_assert(offsetof(TRAIN, train_name) == 5);
