#include <unistd.h>

#include <exception>
#include <iostream>

#include "app/menu.hpp"
#include "console/conio.hpp"
#include "console/terminal.hpp"

int main() {
  try {
    console::Terminal terminal(STDIN_FILENO, STDOUT_FILENO);
    console::Console screen(terminal);
    console::Use use(screen);
    try {
      app::run_menu();
    } catch (const console::EndOfInput&) {
      // End of input ends the run as quitting does.
    }
    terminal.finish(screen.screen());
    return 0;
  } catch (const std::exception& error) {
    // The terminal has been restored by now: the objects of the try block are gone.
    std::cerr << "railway: " << error.what() << '\n';
    return 1;
  }
}
