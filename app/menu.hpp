#pragma once

namespace app {

// The whole program on the current console: seeds the catalogue, then runs the main menu until
// the operator quits with Esc or 7. A read at the end of input throws console::EndOfInput.
void run_menu();

}  // namespace app
