/*
 * Turns the command line into one answer for main: run, print a text, or refuse with a text and an
 * exit status. Nothing is written here; main picks the stream and exits with the status.
 */
#include "app/arguments.hpp"

#include <string_view>

namespace app {

// Fixed text, so a change to the quit keys in run_menu has to be repeated here by hand.
std::string usage() {
  return "railway - the reservation counter of the KARVENDOLIMASTRE railway\n"
         "\n"
         "Usage: railway            start the counter in this terminal\n"
         "       railway --help     this text (also -h)\n"
         "       railway --version  the version\n"
         "\n"
         "The counter lists the five trains that leave Delhi, reserves tickets for today\n"
         "and the next three days, keeps a waiting list once a train is full, cancels\n"
         "tickets, lists the passengers and looks up one ticket. It keeps its files in the\n"
         "current folder: TRAIN.DAT, TICKET.DAT, WLIST.DAT and TEMP.DAT. Start it in the\n"
         "folder that should hold them.\n"
         "\n"
         "Quit with 7 or Esc at the menu; Ctrl-C quits at any time.\n"
         "\n"
         "Scripting: when standard input is not a terminal, keys are read from it; when\n"
         "standard output is not a terminal, the last screen is written to it as 25 lines\n"
         "of text. For example:  printf '1' | railway\n"
         "\n"
         "See man railway for the whole story.\n";
}

Arguments read_arguments(int argc, const char* const* argv) {
  Arguments asked;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      // The first request wins: `--version --help` prints the version. The loop still goes on, so
      // `--help x` ends as a refusal of x.
      if (asked.then == Arguments::Then::Run) asked = {Arguments::Then::Print, usage(), 0};
    } else if (arg == "--version") {
      if (asked.then == Arguments::Then::Run) {
        asked = {Arguments::Then::Print, std::string("railway ") + RAILWAY_VERSION + "\n", 0};
      }
    } else {
      // Drops any earlier Print answer and names only the first unknown argument; an empty
      // argument is refused too.
      return {Arguments::Then::Refuse,
              "railway: unknown argument '" + std::string(arg) + "'; see railway --help\n", 2};
    }
  }
  return asked;
}

}  // namespace app
