/*
 * Runs the built program as a user would, in a tmux window, through a pipe or on a
 * pseudo-terminal, and checks the screen, the exit status and the files left behind. The tmux
 * tests type keys, wait for a text that shows the program has caught up, and only then check what
 * must be absent. Where a run is recorded, the exit status and the terminal's modes are read from
 * files once it has ended. The piped tests feed all keys at once and read the last screen as text.
 * File names are relative, so each test works inside its own temporary folder.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/support/dialogues.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scripted.hpp"
#include "tests/support/support.hpp"

using namespace testing_support;

namespace {

// Reads the text of `stty -a`, where a mode that is off has a minus before its name: the leading
// space keeps \"-icrnl\" from passing as \"icrnl\". The space after \"echo\" keeps \"echoe\" or
// \"echok\" from counting as echo.
bool restored(const std::string& stty) {
  return stty.find(" icanon") != std::string::npos && stty.find(" echo ") != std::string::npos &&
         stty.find(" icrnl") != std::string::npos && stty.find("-icanon") == std::string::npos;
}

class EndToEnd : public ::testing::Test {
 protected:
  // A shell redirection creates the file empty before stty writes to it, so existence alone is too
  // early a sign. The tests read status.txt as soon as this is true, so the status has to be
  // written before the modes.
  bool ended() { return file_exists("stty.txt") && !read_file("stty.txt").empty(); }
  TempDir dir;
};

TEST_F(EndToEnd, TheMenuInYellowOnBlueThenArrowsAreIgnoredAndEscEnds) {
  Tmux term(recorded_run(dir.path(), program_at()));
  ASSERT_TRUE(term.shows("Enter your choice ::"));
  std::vector<std::string> rows = term.rows();
  ASSERT_GE(rows.size(), 25U);
  // Offsets into a row are bytes, not columns: one space and four block glyphs of 3 bytes in UTF-8
  // make 13, where the rest of the row begins.
  EXPECT_EQ(rows[0], " \u2580\u2584\u2580\u2584" + rows[0].substr(13));
  // 39 pairs are 78 glyphs, or 234 bytes after the leading space.
  EXPECT_EQ(rows[0].substr(1, 3 * 78), [] {
    std::string band;
    for (int i = 0; i < 39; ++i) band += "\u2580\u2584";
    return band;
  }());
  EXPECT_NE(rows[6].find("\u25b2\u25bc\u25b2\u25bc"), std::string::npos);
  EXPECT_NE(rows[5].find("** KARVENDOLIMASTRE **"), std::string::npos);
  std::string coloured = term.screen(true);
  // Code 93 is bright yellow text and 44 a blue background.
  EXPECT_NE(coloured.find("\x1b[93m\x1b[44m"), std::string::npos) << coloured.substr(0, 40);

  term.press("Up Down Left Right F1 Home");
  // The 8 comes after the ignored keys in the input, so once it shows, they have been handled and
  // the check that the program still runs means something.
  term.type("8");
  ASSERT_TRUE(eventually([&] { return term.rows()[17].find(":: 8") != std::string::npos; }));
  EXPECT_FALSE(ended());

  term.press("Escape");
  ASSERT_TRUE(eventually([&] { return ended(); }));
  EXPECT_EQ(read_file("status.txt"), "0\n");
  EXPECT_TRUE(restored(read_file("stty.txt"))) << read_file("stty.txt");
  // The shell's own screen is back: nothing of the counter stays in the window or above it.
  EXPECT_EQ(term.screen().find("KARVENDOLIMASTRE"), std::string::npos) << term.screen();
  EXPECT_EQ(term.screen().find("\u2580\u2584"), std::string::npos) << term.screen();
  // No line was pushed into the window's scrollback.
  EXPECT_EQ(term.history_size(), 0);
}

// 80x24 now shows a 24-row view, so the notice is tried one row lower.
TEST_F(EndToEnd, ASmallTerminalShowsANoticeUntilItIsLargeEnough) {
  Tmux term(recorded_run(dir.path(), program_at()), 80, 23);
  ASSERT_TRUE(term.shows("this one is 80x23."));
  term.type("1");  // typed while nothing can be seen: dropped
  // Gives the program time to read the key while the window is still too small. Without the pause,
  // the 1 could be read after the resize and open the list.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  term.resize(80, 25);
  ASSERT_TRUE(term.shows("Enter your choice ::"));
  EXPECT_EQ(term.screen().find("LIST OF THE TRAINS"), std::string::npos);
  // The same key now works, so its earlier absence came from being dropped.
  term.type("1");
  EXPECT_TRUE(term.shows("LIST OF THE TRAINS"));
}

TEST_F(EndToEnd, CtrlCEndsWithTheTerminalRestored) {
  Tmux term(recorded_run(dir.path(), program_at()));
  ASSERT_TRUE(term.shows("Enter your choice ::"));
  // Ctrl-C is pressed in the middle of a dialogue, where a typed line is being read, rather than
  // at the menu.
  term.type("2");
  ASSERT_TRUE(term.shows("Enter the train no."));
  term.press("C-c");
  ASSERT_TRUE(eventually([&] { return ended(); }));
  // A shell reports a command ended by a signal as 128 plus its number: 130 for SIGINT, which is
  // 2.
  EXPECT_EQ(read_file("status.txt"), std::to_string(128 + SIGINT) + "\n");
  EXPECT_TRUE(restored(read_file("stty.txt")));
}

TEST_F(EndToEnd, AFatalSignalRestoresTheTerminalBeforeTheProgramDies) {
  Tmux term(recorded_run(dir.path(), program_at()));
  ASSERT_TRUE(term.shows("Enter your choice ::"));
  int pid = term.child_pid();
  // Must hold before the kill: a pid of 0 would signal the test's own process group, and -1 every
  // process it may signal.
  ASSERT_GT(pid, 0);
  kill(pid, SIGSEGV);
  ASSERT_TRUE(eventually([&] { return ended(); }));
  // SIGSEGV is 11 on Linux, so the shell reports 139.
  EXPECT_EQ(read_file("status.txt"), std::to_string(128 + SIGSEGV) + "\n");
  EXPECT_TRUE(restored(read_file("stty.txt"))) << read_file("stty.txt");
}

TEST_F(EndToEnd, PastedTextIsTypedIntoLinesButNeverRunsMenuChoices) {
  Tmux term(recorded_run(dir.path(), program_at()));
  ASSERT_TRUE(term.shows("Enter your choice ::"));
  // Typed as a key, 1 would open the list of trains. The typed 8 that follows proves the paste was
  // consumed before the list is looked for.
  term.paste("1");
  term.type("8");
  ASSERT_TRUE(eventually([&] { return term.rows()[17].find(":: 8") != std::string::npos; }));
  EXPECT_EQ(term.screen().find("LIST OF THE TRAINS"), std::string::npos);
  term.type("2");
  ASSERT_TRUE(term.shows("Enter the train no."));
  // In a line field the same kind of paste is accepted, and its carriage return ends the line, so
  // the next prompt appears.
  term.paste("2021\r");
  EXPECT_TRUE(term.shows("following the current date."));
}

TEST_F(EndToEnd, CtrlZSuspendsAndFgDrawsTheScreenAgain) {
  // Stopping a job and `fg` need a shell with job control, hence an interactive bash; it skips the
  // user's startup files so that their settings cannot change the prompt.
  Tmux term("cd " + quoted(dir.path()) + " && exec bash --norc --noprofile -i");
  ASSERT_TRUE(eventually([&] {
    // Bash's default prompt ends in $ for a user and in # for root.
    return term.screen().find('$') != std::string::npos ||
           term.screen().find('#') != std::string::npos;
  }));
  term.type(program_at());
  term.press("Enter");
  ASSERT_TRUE(term.shows("Enter your choice ::"));
  term.press("C-z");
  ASSERT_TRUE(term.shows("Stopped"));
  // Here the shell writes stty.txt while the program is stopped, so ended() only means that stty
  // has finished, and the modes checked are those left by the suspension, not by the exit.
  term.type("stty -a > stty.txt; fg");
  term.press("Enter");
  ASSERT_TRUE(eventually([&] { return ended(); }));
  EXPECT_TRUE(restored(read_file("stty.txt")));
  ASSERT_TRUE(term.shows("Enter your choice ::"));
  // The program must repaint its whole screen on return, or the shell's text would still be
  // visible.
  EXPECT_EQ(term.screen().find("Stopped"), std::string::npos);
  term.type("7");
  // The shell's screen comes back as the shell left it, with the job's stop in it.
  EXPECT_TRUE(term.shows("Stopped"));
  EXPECT_EQ(term.screen().find("QUIT"), std::string::npos) << term.screen();
}

TEST_F(EndToEnd, AReservationTypedKeyByKeyIsSaved) {
  Tmux term(recorded_run(dir.path(), program_at()));
  ASSERT_TRUE(term.shows("Enter your choice ::"));
  term.type("2");
  ASSERT_TRUE(term.shows("Enter the train no."));
  term.type("2027");
  term.press("Enter");
  ASSERT_TRUE(term.shows("following the current date."));
  EXPECT_NE(term.screen().find("1: 5/3/2024"), std::string::npos);
  // Choice 1 is 5/3/2024, so choice 3 is 7/3/2024, the date expected in the ticket below.
  term.type("3");
  term.press("Enter");
  ASSERT_TRUE(term.shows("Enter name of passenger :"));
  // The backspace takes away the X, so ANNX becomes ANN and then ANNA DEVI.
  term.type("ANNX");
  term.press("BSpace");
  term.type("A DEVI");
  term.press("Enter");
  term.type("42");
  term.press("Enter");
  term.type("f");
  term.press("Enter");
  ASSERT_TRUE(route_to_saved(term, "2", "ANNA DEVI"));
  // The whole file is compared, so a stray byte or a second record would fail as well as a wrong
  // field.
  EXPECT_EQ(read_file("TICKET.DAT"),
            bytes(make(1, "2027", 7, 3, 2024, "ANNA DEVI", 42, 'f', "nagpur", 6789, 5091)));
  term.type("7");
  EXPECT_TRUE(eventually([&] { return ended(); }));
}

TEST_F(EndToEnd, StoredControlBytesAreShownAsGlyphs) {
  // Sent raw to a terminal, the first name would set the window title and the second would clear
  // the screen and turn the text red.
  write_file("TICKET.DAT", bytes(std::vector{make(1, "2021", 5, 3, 2024, "\x1b]2;owned\x07"),
                                             make(2, "2021", 5, 3, 2024, "\x1b[2J\r\x1b[31m")}));
  Tmux term(recorded_run(dir.path(), program_at()));
  ASSERT_TRUE(term.shows("Enter your choice ::"));
  term.type("5");
  ASSERT_TRUE(term.shows("RESERVED LIST OF THE PASSENGERS"));
  std::vector<std::string> rows = term.rows();
  // Escape is drawn as a left arrow, BEL as a bullet and, in the next row, carriage return as a
  // note; the printable rest of each sequence stays as text.
  EXPECT_NE(rows[7].find("\u2190]2;owned\u2022"), std::string::npos) << rows[7];
  EXPECT_NE(rows[8].find("\u2190[2J\u266a\u2190[31m"), std::string::npos) << rows[8];
  // This capture includes colour codes, so red that had really reached the terminal would be found
  // here.
  EXPECT_EQ(term.screen(true).find("\x1b[31m"), std::string::npos);
  // A name typed with control keys and escape sequences keeps none of them.
  term.type("x");
  ASSERT_TRUE(term.shows("Enter your choice ::"));
  term.type("2");
  ASSERT_TRUE(term.shows("Enter the train no."));
  term.type("2021");
  term.press("Enter");
  term.type("1");
  term.press("Enter");
  ASSERT_TRUE(term.shows("Enter name of passenger :"));
  term.type("A");
  // The escape sequence has to be swallowed whole: dropping only the Escape would leave [2J in the
  // name.
  term.press("Escape [ 2 J C-a C-g Tab");
  term.type("B\u2190C\u263aD");
  term.press("Enter");
  ASSERT_TRUE(term.shows("Enter age :"));
  EXPECT_NE(term.screen().find("Enter name of passenger : ABCD"), std::string::npos)
      << term.screen();
}

// The terminal shows exactly the screen the program holds: the same keys typed in tmux and fed
// through a pipe (whose run ends by writing its last screen) leave the same 25 rows.
TEST_F(EndToEnd, TheTerminalShowsTheScreenCellForCell) {
  const std::vector<std::string> sessions = {
      "1k8q" + reserve("2021", 2, "RAVI KUMAR", "26", kWrongAnswer + "\nf", "3") + save("y") + "5",
      reserve("2029", 4, "MEERA", "61", "M") + "k",
      look_up("2029", 4, "1"),
      cancel("2021", 2, "1") + kWrongAnswer + "\n",
      reserve("2023", 1, "A", "30", "m", "9"),
  };
  for (const std::string& keys : sessions) {
    TempDir run_dir;
    // The piped run comes first and gives the expected screen. It may save a ticket, which is
    // removed so that the tmux run starts from the same state.
    Finished piped = run_shell(program_at(), keys);
    std::filesystem::remove("TICKET.DAT");
    Tmux term(recorded_run(run_dir.path(), program_at()));
    ASSERT_TRUE(term.shows("Enter your choice ::"));
    for (char c : keys) {
      if (c == '\n') {
        term.press("Enter");
      } else {
        term.type(std::string(1, c));
      }
    }
    std::string expected = piped.out;
    // The screen passes through other states while the keys are worked off, so the comparison is
    // repeated until it matches or time runs out.
    ASSERT_TRUE(eventually([&] {
      std::string shown;
      for (std::string line : term.rows()) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        shown += line + "\n";
      }
      return shown == expected;
    })) << keys
        << "\n"
        << term.screen() << "\n----\n"
        << expected;
  }
}

TEST(Pipe, ScriptedKeysAndTheLastScreenAsText) {
  TempDir dir;
  Finished list = run_shell(program_at(), "1");
  EXPECT_EQ(list.status, 0);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Collects the text before each newline. Afterwards `start` is just behind the last newline, so
  // the check that it equals the size proves that the output ends with one.
  for (std::size_t end; (end = list.out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(list.out.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 25U) << list.out;
  EXPECT_EQ(start, list.out.size());
  EXPECT_EQ(lines[0], std::string(29, ' ') + "LIST OF THE TRAINS");
  EXPECT_EQ(lines[10], "   2029            SOLVEGA EXPRESS");
  EXPECT_EQ(lines[12], "");
  EXPECT_EQ(lines[24], "Press any key to continue...");

  Finished kept = run_shell(program_at(), saved() + "7");
  EXPECT_EQ(kept.status, 0);
  // This ticket stays in the folder, so the count of 2 further down means that the next run added
  // exactly one.
  EXPECT_EQ(tickets_in("TICKET.DAT").size(), 1U);
  EXPECT_NE(kept.out.find("Enter your choice :: 7"), std::string::npos);

  // CR, LF and CR LF all end a typed line.
  Finished line_ends = run_shell(program_at(), "2 2021\r1\r\nRAVI\n30\r\nm\r1\nky\r\n7");
  EXPECT_EQ(tickets_in("TICKET.DAT").size(), 2U);
  EXPECT_EQ(line_ends.status, 0);
}

// A terminating signal ends a piped run by that same signal, after the last screen is out.
TEST(Pipe, EndOfInputAndTerminationSignalsEndTheRunCleanly) {
  TempDir dir;
  // The keys run out at the question whether to save, with no answer given, so nothing may be
  // written.
  Finished cut = run_shell(program_at(), reserve("2021", 1) + "k");
  EXPECT_EQ(cut.status, 0);
  EXPECT_FALSE(file_exists("TICKET.DAT"));
  EXPECT_NE(cut.out.find("Do you want to save ticket (y/n)"), std::string::npos);

  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    Child child(program_argv());
    child.write("2");  // waiting in the middle of a dialogue
    // Lets the program start and reach the prompt, so that the signal finds it waiting for input.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    child.signal(sig);
    Finished stopped = child.wait();
    // The child must die by the signal itself, not exit with a status that imitates it, so that
    // its parent can tell.
    EXPECT_EQ(stopped.signal, sig);
    EXPECT_NE(stopped.out.find("Enter the train no."), std::string::npos) << sig;
    EXPECT_EQ(stopped.err, "") << sig;
  }
}

}  // namespace

namespace {

// The arguments tell about the program and start nothing: no lock, no file, no terminal modes,
// and no TERM needed.
TEST(Arguments, HelpVersionAndAnyOtherArgumentTouchNothing) {
  // A misspelt --versions must not pass as --version, and an extra word after --help is refused by
  // name. Only the start of the output is compared, so the help text can grow without changing
  // this table.
  struct Case {
    std::string args;
    int status;
    std::string out_starts, err;
  } cases[] = {
      {"--help", 0, "railway - the reservation counter of the KARVENDOLIMASTRE railway\n", ""},
      {"-h", 0, "railway - the reservation counter of the KARVENDOLIMASTRE railway\n", ""},
      {"--version", 0, "railway 1.0.0\n", ""},
      {"--versions", 2, "", "railway: unknown argument '--versions'; see railway --help\n"},
      {"-", 2, "", "railway: unknown argument '-'; see railway --help\n"},
      {"--help extra", 2, "", "railway: unknown argument 'extra'; see railway --help\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    TempDir dir;
    Finished run = run_shell("env -u TERM " + quoted(program()) + " " + c.args, "");
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out.substr(0, c.out_starts.size()), c.out_starts);
    EXPECT_EQ(run.err, c.err);
    // A lock or data file created before the arguments were looked at would show up here.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
  // On a terminal: the text, and not one escape sequence or mode change.
  TempDir dir;
  // A program can tell a terminal from a pipe, so the help is shown again on a pseudo-terminal,
  // where escape sequences might otherwise appear.
  PtyChild shown({"env", "-u", "TERM", program(), "--help"});
  Finished ended = shown.wait();
  EXPECT_EQ(ended.status, 0);
  EXPECT_NE(ended.out.find("man railway"), std::string::npos);
  EXPECT_EQ(ended.out.find('\x1b'), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace

namespace {

// Output that cannot be written is a failure, said on standard error, as GNU programs say it.
TEST(Pipe, OutputThatCannotBeWrittenEndsWithAWriteError) {
  // The reason is taken from strerror, so the expected text follows the C library's own wording.
  const std::string full = std::string("railway: write error: ") + std::strerror(ENOSPC) + "\n";
  const std::string closed = std::string("railway: write error: ") + std::strerror(EBADF) + "\n";
  struct Case {
    std::string command;
    std::string err;
  } cases[] = {
      {quoted(program()) + " --version > /dev/full", full},
      {quoted(program()) + " --help >&-", closed},
      {program_at() + " > /dev/full", full},
      // The program itself: libfaketime would take the closed descriptor for its own.
      {quoted(program()) + " >&-", closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    TempDir dir;
    Finished run = run_shell(c.command, "1");
    // Status 1 marks failed output, apart from the 2 given for an unknown argument.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
