/*
 * Turns the command line into one Arguments value: what to do, the text to print, the exit status
 * and the folders. A store command in first place settles the answer at once; otherwise the
 * arguments are scanned for help and version requests, and an unknown one ends the scan in a
 * refusal. Nothing is printed or opened here: the caller does that from the value returned.
 */
#include "app/arguments.hpp"

#include <string_view>
#include <vector>

namespace app {

std::string usage() {
  return "railway - the reservation counter of the KARVENDOLIMASTRE railway\n"
         "\n"
         "Usage: railway                     start the counter in this terminal\n"
         "       railway --help              this text (also -h)\n"
         "       railway --version           the version\n"
         "       railway --status            what the store (or this folder) holds now\n"
         "       railway --init-store        make the shared store, or bring it up to date\n"
         "       railway --import FOLDER...  move the files of counters' folders into it\n"
         "       railway --export FOLDER     write the shared store into a new FOLDER\n"
         "\n"
         "The counter lists the five trains that leave Delhi, reserves tickets for today\n"
         "and the next three days, keeps a waiting list once a train is full, cancels\n"
         "tickets, lists the passengers and looks up one ticket. It keeps its files in the\n"
         "current folder: TRAIN.DAT, TICKET.DAT, WLIST.DAT and TEMP.DAT. Start it in the\n"
         "folder that should hold them.\n"
         "\n"
         "Several counters share one store: RAILWAY_STORE names a PostgreSQL database\n"
         "with a libpq connection string (PGHOST, PGUSER, ~/.pgpass and the rest apply),\n"
         "and RAILWAY_COUNTER names the counter (user@host when unset). The three store\n"
         "commands need RAILWAY_STORE and its owner's role.\n"
         "\n"
         "Quit with 7 or Esc at the menu; Ctrl-C quits at any time.\n"
         "\n"
         "Scripting: when standard input is not a terminal, keys are read from it; when\n"
         "standard output is not a terminal, the last screen is written to it as 25 lines\n"
         "of text. For example:  printf '1' | railway\n"
         "\n"
         "See man railway for the whole story.\n";
}

namespace {

Arguments refuse(const std::string& why) {
  return {Arguments::Then::Refuse, "railway: " + why + "; see railway --help\n", 2, {}};
}

}  // namespace

Arguments read_arguments(int argc, const char* const* argv) {
  Arguments asked;
  // A store command is the whole command line: what follows it are its folders.
  if (argc >= 2) {
    std::string_view command = argv[1];
    // With the command alone, argc is 2 and both ends of the range meet, so rest is empty.
    std::vector<std::string> rest(argv + 2, argv + argc);
    // Only argv[1] is compared with the store commands. In "--help --status" the second word
    // reaches the loop below and is refused as unknown.
    if (command == "--status") {
      if (!rest.empty()) return refuse("--status takes no folder");
      return {Arguments::Then::Status, "", 0, {}};
    }
    if (command == "--init-store") {
      if (!rest.empty()) return refuse("--init-store takes no folder");
      return {Arguments::Then::InitStore, "", 0, {}};
    }
    if (command == "--import") {
      if (rest.empty()) return refuse("--import needs at least one folder");
      return {Arguments::Then::Import, "", 0, rest};
    }
    if (command == "--export") {
      // Exactly one, because the export takes folders.front(), which needs a folder to be there.
      if (rest.size() != 1) return refuse("--export needs one folder");
      return {Arguments::Then::Export, "", 0, rest};
    }
  }
  // Without arguments the loop does not run, and the default Then::Run starts the counter.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      // The first request wins: "--help --version" prints the usage. The scan still goes on, so
      // "--help x" is refused with status 2 instead of printing.
      if (asked.then == Arguments::Then::Run) asked = {Arguments::Then::Print, usage(), 0, {}};
    } else if (arg == "--version") {
      if (asked.then == Arguments::Then::Run) {
        asked = {Arguments::Then::Print, std::string("railway ") + RAILWAY_VERSION + "\n", 0, {}};
      }
    } else {
      return refuse("unknown argument '" + std::string(arg) + "'");
    }
  }
  return asked;
}

}  // namespace app
