#pragma once

namespace app {

// The start-up step before the menu, and before the terminal is touched: seeds TRAIN.DAT when it
// is missing. Throws CatalogueUnusable when the catalogue can be neither read nor made.
void seed_catalogue();

// The main menu on the current console, until the operator quits with Esc or 7. A read at the
// end of input throws console::EndOfInput.
void run_menu();

}  // namespace app
