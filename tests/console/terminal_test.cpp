// The real program on the terminals people have: 80x24, too small ones, TERM=dumb, and how a run
// ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/support/dialogues.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scripted.hpp"
#include "tests/support/support.hpp"
#include "tests/support/terminal_model.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string kTopBorder = " \u2580\u2584\u2580\u2584";

// The terminal's rows with their trailing blanks removed.
std::vector<std::string> trimmed(Tmux& term) {
  std::vector<std::string> rows = term.rows();
  for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
  return rows;
}

class Terminal : public ::testing::Test {
 protected:
  bool ended() { return file_exists("status.txt") && !read_file("status.txt").empty(); }
  TempDir dir;
};

TEST_F(Terminal, At80x24TheViewFollowsTheCursor) {
  Tmux term(recorded_run(dir.path(), program_at()), 80, 24);
  ASSERT_TRUE(term.shows("Enter your choice ::"));
  std::vector<std::string> rows = term.rows();
  ASSERT_EQ(rows.size(), 24U);
  EXPECT_EQ(rows[0].substr(0, kTopBorder.size()), kTopBorder);  // screen row 1
  EXPECT_NE(rows[17].find("Enter your choice ::"), std::string::npos);

  term.type("1");  // the train list waits with the cursor on row 25: rows 2 to 25 in view
  ASSERT_TRUE(term.shows("Press any key to continue..."));
  rows = trimmed(term);
  EXPECT_EQ(rows[23], "Press any key to continue...");
  EXPECT_EQ(rows[0], std::string(29, ' ') + "******************");
  EXPECT_EQ(rows[9], "   2029            SOLVEGA EXPRESS");

  term.type("x");
  ASSERT_TRUE(term.shows("Enter your choice ::"));
  rows = term.rows();
  EXPECT_EQ(rows[0].substr(0, kTopBorder.size()), kTopBorder);
  EXPECT_EQ(term.screen().find("Press any key"), std::string::npos);

  // A reservation to its end, with a resize to 25 rows at the name prompt and back.
  ASSERT_TRUE(reserve_to_name(term, "2027", "3"));
  term.type("ANNA");
  term.resize(80, 25);
  ASSERT_TRUE(eventually([&] { return term.rows().size() == 25; }));
  ASSERT_TRUE(term.shows("Enter name of passenger : ANNA"));
  term.type(" DEVI");
  term.press("Enter");
  term.type("42");
  term.press("Enter");
  term.resize(80, 24);
  ASSERT_TRUE(eventually([&] { return term.rows().size() == 24; }));
  // tmux hands a new size to the pane's terminal a moment after the window has it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  term.type("f");
  term.press("Enter");
  ASSERT_TRUE(term.shows("ENTER YOUR CHOICE:"));
  EXPECT_EQ(term.rows().size(), 24U);
  ASSERT_TRUE(route_to_saved(term, "2", "ANNA DEVI"));
  EXPECT_EQ(read_file("TICKET.DAT"),
            bytes(make(1, "2027", 7, 3, 2024, "ANNA DEVI", 42, 'f', "nagpur", 6789, 5091)));
  // Nothing of all that has gone into the terminal's scrollback.
  EXPECT_EQ(term.history_size(), 0);

  // At the end the shell's screen comes back, and no row of the counter went into the history.
  term.type("7");
  ASSERT_TRUE(eventually([&] { return ended(); }));
  EXPECT_EQ(read_file("status.txt"), "0\n");
  EXPECT_EQ(term.screen().find("KARVENDOLIMASTRE"), std::string::npos) << term.screen();
  EXPECT_EQ(term.history_size(), 0);
}

TEST_F(Terminal, TooSmallATerminalShowsTheWrappedNoticeWithTheWayOut) {
  struct Size {
    int columns, rows;
    std::vector<std::string> wanted;
  } sizes[] = {
      {40, 10, {"The screen needs a terminal of 80x25", "this one is 40x10.", "Ctrl-C", "quit."}},
      {79, 25, {"80x25", "this one is 79x25.", "Enlarge the window, or press Ctrl-C", "quit."}},
      {20, 3, {"Ctrl-C", "quit."}},
  };
  for (const Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    TempDir run_dir;
    Tmux term(recorded_run(run_dir.path(), program_at()), size.columns, size.rows);
    ASSERT_TRUE(term.shows(size.wanted.back())) << term.screen();
    std::string shown = term.screen();
    for (const std::string& text : size.wanted) EXPECT_NE(shown.find(text), std::string::npos);
    for (const std::string& row : term.rows()) {
      EXPECT_LE(row.size(), static_cast<std::size_t>(size.columns));
      // No word cut at the end of a row: each row ends in a whole word of the notice.
      std::string trimmed = row.substr(0, row.find_last_not_of(' ') + 1);
      if (trimmed.empty()) continue;
      std::string last_word = trimmed.substr(trimmed.find_last_of(' ') + 1);
      std::string text = "The screen needs a terminal of 80x25 (80x24 will do); this one is " +
                         std::to_string(size.columns) + "x" + std::to_string(size.rows) +
                         ". Enlarge the window, or press Ctrl-C to quit.";
      EXPECT_NE((" " + text + " ").find(" " + last_word + " "), std::string::npos) << row;
    }
  }
}

TEST_F(Terminal, APasteSentWhileTheNoticeShowsNeverArrives) {
  Tmux term(recorded_run(dir.path(), program_at()), 80, 25);
  ASSERT_TRUE(term.shows("Enter your choice ::"));
  ASSERT_TRUE(reserve_to_name(term, "2021", "1"));
  term.resize(80, 23);
  ASSERT_TRUE(term.shows("press Ctrl-C to quit."));
  term.paste("PASTED\r30\rm\r");
  term.type("TYPED");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  term.resize(80, 25);
  ASSERT_TRUE(term.shows("Enter name of passenger :"));
  term.type("RAVI");
  term.press("Enter");
  ASSERT_TRUE(term.shows("Enter age :"));
  EXPECT_EQ(trimmed(term)[2], " Enter name of passenger : RAVI") << term.screen();
  EXPECT_EQ(term.screen().find("PASTED"), std::string::npos);
}

TEST_F(Terminal, ADumbTerminalIsRefusedAndAPipeDoesNotCare) {
  struct Case {
    const char* name;
    std::string prefix;
    std::string message;
  } cases[] = {
      {"dumb", "TERM=dumb ", "railway: this terminal (TERM=dumb) cannot show the screen\n"},
      {"empty", "TERM= ", "railway: this terminal (TERM=) cannot show the screen\n"},
      {"unset", "env -u TERM ", "railway: this terminal (TERM unset) cannot show the screen\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir run_dir;
    Tmux term(recorded_run(run_dir.path(), c.prefix + program_at() + " 2> err.txt"));
    ASSERT_TRUE(eventually([&] { return ended(); }));
    EXPECT_EQ(read_file("status.txt"), "1\n");
    EXPECT_EQ(read_file("err.txt"), c.message);
    EXPECT_FALSE(file_exists("TRAIN.DAT"));
    EXPECT_EQ(term.screen().find("\u2580"), std::string::npos);
  }
  TempDir piped_dir;
  Finished piped = run_shell("TERM=dumb " + program_at(), "1");
  EXPECT_EQ(piped.status, 0);
  EXPECT_NE(piped.out.find("LIST OF THE TRAINS"), std::string::npos);
}

bool cooked(const termios& modes) {
  return (modes.c_lflag & ICANON) != 0 && (modes.c_lflag & ECHO) != 0 &&
         (modes.c_iflag & ICRNL) != 0;
}

TEST_F(Terminal, ARunEndsByTheSignalThatEndedItAndTheTerminalIsRestored) {
  struct Ending {
    const char* name;
    std::function<void(PtyChild&)> end;
    int signal;  // 0: ends with status 0
    bool input_closed = false;
  } endings[] = {
      {"Ctrl-C", [](PtyChild& run) { run.type("\x03"); }, SIGINT},
      {"SIGTERM", [](PtyChild& run) { run.signal(SIGTERM); }, SIGTERM},
      {"SIGHUP", [](PtyChild& run) { run.signal(SIGHUP); }, SIGHUP},
      {"SIGUSR1", [](PtyChild& run) { run.signal(SIGUSR1); }, SIGUSR1},
      {"Esc", [](PtyChild& run) { run.type("\x1b"); }, 0},
      {"end of input", [](PtyChild&) {}, 0, true},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    TempDir run_dir;
    PtyChild run(program_argv(), ending.input_closed);
    if (!ending.input_closed) {
      ASSERT_TRUE(run.shows("Enter your choice ::"));
      run.type("2");  // in the middle of a dialogue
      ASSERT_TRUE(run.shows("Enter the train no."));
      if (ending.signal == 0) {
        run.type("\r2021\r9\r");  // an invalid date: back to the menu, where Esc quits
        ASSERT_TRUE(run.shows("Invalid data"));
        run.type("k");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    ending.end(run);
    Finished ended = run.wait();
    ASSERT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.signal, ending.signal);
    if (ending.signal == 0) {
      EXPECT_EQ(ended.status, 0);
    }
    EXPECT_TRUE(cooked(run.modes()));
    // Colours reset, bracketed paste off and the cursor shown, at the very end.
    EXPECT_NE(ended.out.rfind("\x1b[0m"), std::string::npos);
    if (!ending.input_closed) {
      EXPECT_NE(ended.out.rfind("\x1b[?2004l"), std::string::npos);
    }
    EXPECT_NE(ended.out.rfind("\x1b[?25h"), std::string::npos);
  }
}

TEST_F(Terminal, ATerminalSmallerThanTheScreenIsAskedOnceToGrow) {
  // Never narrower than it is: 100 columns stay 100. A window that did not grow is not asked
  // back.
  PtyChild run(program_argv(), false, 100, 20);
  ASSERT_TRUE(run.shows("press Ctrl-C to quit."));
  run.signal(SIGTERM);
  std::string sent = run.wait().out;
  std::size_t first = sent.find("\x1b[8;25;100t");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(sent.find("\x1b[8;", first + 1), std::string::npos);
  // The cursor is hidden while the notice shows, and shown again at the end.
  std::size_t hidden = sent.find("\x1b[?25l");
  ASSERT_NE(hidden, std::string::npos);
  EXPECT_LT(hidden, sent.find("press Ctrl-C to quit."));
  EXPECT_GT(sent.rfind("\x1b[?25h"), sent.find("press Ctrl-C to quit."));
}

// A window that grew when asked is given its size back at the end and at Ctrl-Z, after the
// alternate screen is left, and asked again after fg; one of 80x25 is never asked.
TEST_F(Terminal, AWindowAskedToGrowGetsItsSizeBack) {
  {
    PtyChild run(program_argv(), false, 80, 25);
    ASSERT_TRUE(run.shows("Enter your choice ::"));
    run.type("7");
    EXPECT_EQ(run.wait().out.find("\x1b[8;"), std::string::npos);
  }
  {
    PtyChild run(program_argv(), false, 80, 24);
    ASSERT_TRUE(run.shows("\x1b[8;25;80t"));
    run.resize(80, 25);  // the window obeys
    ASSERT_TRUE(run.shows("Enter your choice ::"));
    run.type("7");
    std::string sent = run.wait().out;
    EXPECT_TRUE(sent.ends_with("\x1b[?1049l\x1b[8;24;80t")) << sent.substr(sent.size() - 40);
  }
  Job job(program_argv(), false, 80, 24);
  ASSERT_TRUE(job.shows("\x1b[8;25;80t"));
  job.resize(80, 25);
  ASSERT_TRUE(job.shows("Enter your choice ::"));
  std::size_t before = job.output().size();
  ASSERT_TRUE(job.suspend());
  ASSERT_TRUE(job.shows("\x1b[?1049l\x1b[8;24;80t", before));
  job.resize(80, 24);
  before = job.output().size();
  job.foreground();
  ASSERT_TRUE(job.shows("\x1b[8;25;80t", before));
  EXPECT_LT(job.output().find("\x1b[?1049h", before), job.output().find("\x1b[8;25;80t", before));
  job.type("7");
  EXPECT_EQ(job.wait().status, 0);
}

}  // namespace

namespace {

// ---- job control ----

bool raw(const termios& modes) { return (modes.c_lflag & (ICANON | ECHO)) == 0; }

// Ctrl-Z leaves the alternate screen, after the terminal is put back; fg enters it again and
// draws the whole screen; and the end leaves it: the shell's own screen is back each time, and
// nothing of the counter in the window's scrollback.
TEST(JobControl, TheAlternateScreenIsLeftAtCtrlZAndAtTheEndAndEnteredAgainAtFg) {
  TempDir dir;
  // urxvt keeps what scrolls off the alternate screen: nothing may scroll it.
  TerminalModel window = TerminalModel::urxvt(80, 25);
  window.feed("$ railway\r\n");
  Job job(program_argv());
  ASSERT_TRUE(job.shows("Enter your choice ::"));
  ASSERT_TRUE(job.suspend());
  window.feed(job.output());
  EXPECT_FALSE(window.on_alternate_screen());
  EXPECT_EQ(window.row(1), "$ railway");
  EXPECT_EQ(window.row(6), "");
  std::size_t stopped = job.output().size();
  job.foreground();
  ASSERT_TRUE(job.shows("Enter your choice ::", stopped));
  job.type("2RAVI");  // a train number on the screen
  ASSERT_TRUE(job.shows("RAVI", stopped));
  job.type("\r");
  ASSERT_TRUE(job.shows("Train no. is invalid", stopped));
  job.type("k7");
  EXPECT_EQ(job.wait().status, 0);
  window.feed(job.output().substr(stopped));
  EXPECT_FALSE(window.on_alternate_screen());
  EXPECT_EQ(window.row(1), "$ railway");
  for (int row = 2; row <= 25; ++row) EXPECT_EQ(window.row(row), "") << row;
  EXPECT_EQ(window.scrolled_off(), 0);
  EXPECT_TRUE(window.unusual().empty()) << window.unusual().front();
}

TEST(JobControl, AStoppedRunSentASignalEndsByItWithoutAByteAndLetsTheNextCounterIn) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    Job job(program_argv());
    ASSERT_TRUE(job.shows("Enter your choice ::"));
    ASSERT_TRUE(job.suspend());
    const std::size_t written = job.output().size();
    job.kill(sig);  // kill %1: the signal and SIGCONT, the terminal staying with the shell
    Finished ended = job.wait();
    ASSERT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.signal, sig);
    EXPECT_EQ(ended.out.size(), written) << ended.out.substr(written);
    EXPECT_FALSE(raw(job.modes()));
    Finished next = run_shell(program_at(), "7");
    EXPECT_EQ(next.status, 0) << next.err;
  }
}

// A stopped counter that is continued only to end has nothing more to say to the terminal, which
// it put back at the stop: bash's `kill -INT %1` (the signal alone) and then `fg`, and a crash
// signal that came while it was stopped.
TEST(JobControl, AStoppedRunContinuedOnlyToEndSendsNoByte) {
  for (int sig : {SIGINT, SIGSEGV, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    Job job(program_argv());
    ASSERT_TRUE(job.shows("Enter your choice ::"));
    ASSERT_TRUE(job.suspend());
    const std::size_t written = job.output().size();
    job.signal(sig);
    job.foreground();
    Finished ended = job.wait();
    ASSERT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.signal, sig);
    EXPECT_EQ(ended.out.substr(written), "");
    EXPECT_FALSE(raw(job.modes()));
    EXPECT_EQ(run_shell(program_at(), "7").status, 0);
  }
}

// Ctrl-C quits a counter started with SIGINT ignored (`trap '' INT`), at the menu and in the
// size notice, whose way out it is; a script's pipe keeps the ignore.
TEST(JobControl, CtrlCQuitsWhateverTheStartInheritedForSigint) {
  struct Case {
    const char* name;
    int columns, rows;
    const char* shown;
  } cases[] = {{"the menu", 80, 25, "Enter your choice ::"}, {"the notice", 30, 10, "Ctrl-C"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Job job({"sh", "-c", "trap '' INT; exec " + program_at()}, false, c.columns, c.rows);
    ASSERT_TRUE(job.shows(c.shown));
    job.type("\x03");
    Finished ended = job.wait();
    ASSERT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.signal, SIGINT);
    TerminalModel window = TerminalModel::urxvt(c.columns, c.rows);
    window.feed(ended.out);
    EXPECT_FALSE(window.on_alternate_screen());
    EXPECT_EQ(window.scrolled_off(), 0);
  }
  // In a pipe the ignore stays: a SIGINT sent to it changes nothing, and the run quits with 7.
  TempDir dir;
  Child piped({"sh", "-c", "trap '' INT; exec " + program_at()});
  piped.write("1");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  piped.signal(SIGINT);
  piped.write("k7");
  Finished ended = piped.wait();
  EXPECT_EQ(ended.signal, 0);
  EXPECT_EQ(ended.status, 0);
}

TEST(JobControl, ContinuedInTheBackgroundItStaysQuietUntilFgAndThenWorksAsBefore) {
  TempDir dir;
  Job job(program_argv());
  ASSERT_TRUE(job.shows("Enter your choice ::"));
  ASSERT_TRUE(job.suspend());
  const std::size_t written = job.output().size();
  job.background();
  EXPECT_TRUE(job.stops());  // it stops itself, as a job that wants the terminal does
  EXPECT_EQ(job.output().size(), written);
  job.foreground();
  ASSERT_TRUE(job.shows("Enter your choice ::", written));
  ASSERT_TRUE(eventually([&] { return raw(job.modes()); }));
  job.type("1");
  ASSERT_TRUE(job.shows("LIST OF THE TRAINS", written));
  job.type("k7");
  Finished ended = job.wait();
  EXPECT_EQ(ended.status, 0);
  EXPECT_FALSE(raw(job.modes()));
}

TEST(JobControl, StartedInTheBackgroundItWritesNothingUntilFg) {
  TempDir dir;
  Job job(program_argv(), true);
  ASSERT_TRUE(job.stops());
  EXPECT_EQ(job.output(), "");
  EXPECT_FALSE(raw(job.modes()));
  job.foreground();
  ASSERT_TRUE(job.shows("Enter your choice ::"));
  ASSERT_TRUE(eventually([&] { return raw(job.modes()); }));
  job.type("1");  // read at once, without Enter
  ASSERT_TRUE(job.shows("LIST OF THE TRAINS"));
  job.type("k7");
  EXPECT_EQ(job.wait().status, 0);
}

// ---- what a terminal window keeps ----

// Every screen of the counter, the cursor on row 25 and back again and again, typed in bursts.
const std::vector<std::string> kSession = {
    "1",   "k",   "2",   "2021\r", "1\r", "RAVI\r", "30\r",   "m\r", "1\r", "k", "y\r",
    "5",   "k",   "4",   "k",      "6",   "2021\r", "1\r",    "1\r", "k",   "3", "2021\r",
    "1\r", "1\r", "y\r", "1",      "k",   "6",      "2021\r", "1\r", "9\r", "k"};

// The session on a pseudo-terminal of the given size, every byte the terminal received.
std::string session_bytes(int columns, int rows) {
  PtyChild run(program_argv(), false, columns, rows);
  EXPECT_TRUE(run.shows("Enter your choice ::"));
  for (const std::string& keys : kSession) {
    run.type(keys);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  run.type("7");
  return run.wait().out;
}

// Where the run's end begins: colours and modes put back, then the cursor below the screen and
// the alternate screen left.
std::size_t end_of_run(const std::string& sent) {
  return sent.rfind(std::string("\x1b[0m\x1b[?2004l\x1b[?25h"));
}

TEST(Scrollback, AWholeSessionAt80x24LeavesNothingAboveTheWindow) {
  std::string sent;
  {
    TempDir dir;
    sent = session_bytes(80, 24);
  }
  ASSERT_TRUE(sent.ends_with("\x1b[?1049l"));
  // The same keys through a pipe give the last screen.
  std::string keys;
  for (const std::string& burst : kSession) keys += burst;
  TempDir dir;
  std::vector<std::string> last = screen_lines(run_shell(program_at(), keys + "7").out);
  ASSERT_EQ(last.size(), 25U);

  for (bool line_editing : {true, false}) {
    SCOPED_TRACE(line_editing ? "xterm" : "a terminal without insert and delete line");
    TerminalModel window(80, 24, line_editing);
    window.feed("$ railway\r\n");
    window.feed(std::string_view(sent).substr(0, end_of_run(sent)));
    EXPECT_TRUE(window.on_alternate_screen());
    EXPECT_EQ(window.scrolled_off(), 0);
    EXPECT_TRUE(window.unusual().empty()) << window.unusual().front();
    for (int row = 1; row <= 24; ++row) EXPECT_EQ(window.row(row), last[row]) << row;
    // The end brings the shell's screen back, and nothing went into the scrollback.
    window.feed(std::string_view(sent).substr(end_of_run(sent)));
    EXPECT_FALSE(window.on_alternate_screen());
    EXPECT_EQ(window.row(1), "$ railway");
    EXPECT_EQ(window.row(2), "");
    EXPECT_EQ(window.scrolled_off(), 0);
  }
  // A terminal without an alternate screen keeps the last screen in view, the rows 2-25 of the
  // 24-row view, its last row cleared for the prompt; nothing scrolled.
  TerminalModel screen_off(80, 24, true, false);
  screen_off.feed(sent);
  for (int row = 1; row <= 23; ++row) EXPECT_EQ(screen_off.row(row), last[row]) << row;
  EXPECT_EQ(screen_off.row(24), "");
  EXPECT_EQ(screen_off.cursor_y(), 24);
  EXPECT_EQ(screen_off.cursor_x(), 1);
  EXPECT_EQ(screen_off.scrolled_off(), 0);
}

TEST(Scrollback, OnAWiderTerminalNothingBeyondColumn80IsPaintedBlue) {
  TempDir dir;
  std::string sent = session_bytes(100, 24);
  TerminalModel window(100, 24);
  window.feed(std::string_view(sent).substr(0, end_of_run(sent)));
  for (int row = 1; row <= 24; ++row) {
    EXPECT_EQ(window.at(40, row).bg, 44) << row;  // the screen itself stays blue
    for (int x = 81; x <= 100; ++x) ASSERT_EQ(window.at(x, row).bg, -1) << x << "," << row;
  }
}

// ---- locales ----

// The program's arguments with `settings` in its environment in place of the test's locale.
std::vector<std::string> with_locale(const std::vector<std::string>& settings) {
  std::vector<std::string> argv = {"env", "-u", "LC_ALL", "-u", "LC_CTYPE", "-u", "LANG"};
  argv.insert(argv.end(), settings.begin(), settings.end());
  for (const std::string& arg : program_argv()) argv.push_back(arg);
  return argv;
}

const std::string kFrame = "\u2580\u2584";  // the frame's half blocks, as UTF-8

TEST(Locale, ALocaleThatIsNotInstalledButNamesUtf8GetsUtf8) {
  struct Case {
    std::vector<std::string> settings;
    bool utf8;
  } cases[] = {
      {{"LANG=xx_YY.UTF-8"}, true},
      {{"LC_CTYPE=xx_YY.utf8", "LANG=C"}, true},
      {{"LC_ALL=", "LANG=xx_YY.UTF-8"}, true},  // an empty LC_ALL does not count
      {{"LANG=xx_YY"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.front());
    TempDir dir;
    PtyChild run(with_locale(c.settings));
    ASSERT_TRUE(run.shows("Enter your choice ::"));
    run.type(typed(reserve("2021", 1, "Ren\xc3\xa9") + save("y")) + "7");
    std::string sent = run.wait().out;
    EXPECT_EQ(sent.find(kFrame) != std::string::npos, c.utf8);
    // Typed text is UTF-8 either way: é is stored as code page 437 0x82.
    std::vector<TICKET> saved = tickets_in("TICKET.DAT");
    ASSERT_EQ(saved.size(), 1U);
    EXPECT_EQ(std::string(saved[0].name), "Ren\x82");
  }
}

// A locale made for the test, where Debian's locale sources have it.
std::vector<std::string> made_locale(const std::string& source, const std::string& charmap,
                                     const std::string& name) {
  fs::create_directories("locales");
  EXPECT_EQ(std::system(
                ("localedef -i " + source + " -f " + charmap + " locales/" + name + " 2>/dev/null")
                    .c_str()),
            0)
      << "localedef and the locale sources (Debian's locales) are needed";
  return with_locale({"LOCPATH=" + (fs::current_path() / "locales").string(), "LC_ALL=" + name});
}

bool sends_no_c1_control(const std::string& sent) {
  return std::none_of(sent.begin(), sent.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x80 && static_cast<unsigned char>(c) <= 0x9F;
  });
}

// In a latin-1 terminal typed text is read as latin-1 and shown in it, as typed; what latin-1
// lacks (the frame's half blocks) is sent as its ASCII stand-in.
TEST(Locale, InALatin1TerminalTextIsReadAndShownAsLatin1) {
  TempDir dir;
  PtyChild run(made_locale("de_DE", "ISO-8859-1", "de_DE.ISO-8859-1"));
  ASSERT_TRUE(run.shows("Enter your choice ::"));
  run.type(typed(reserve_date("2021", 1)));
  ASSERT_TRUE(run.shows("Enter name of passenger :"));
  run.type("JOS\xc9 M\xdcLLER");
  // Echoed as typed.
  ASSERT_TRUE(run.shows("JOS\xc9 M\xdcLLER"));
  run.type(typed("\n" + passenger("", "30", "m").substr(1) + "1\n") + "k");
  ASSERT_TRUE(run.shows("Passenger name : JOS\xc9 M\xdcLLER"));
  run.type(typed(save("y").substr(1)) + "7");
  std::string sent = run.wait().out;
  std::vector<TICKET> saved = tickets_in("TICKET.DAT");
  ASSERT_EQ(saved.size(), 1U);
  EXPECT_EQ(std::string(saved[0].name), "JOS\x90 M\x9aLLER");  // code page 437
  EXPECT_EQ(sent.find(kFrame), std::string::npos);
  EXPECT_TRUE(sends_no_c1_control(sent));
}

// KOI8-R has the half blocks, at 0x8B and 0x8C, which a terminal would take for controls: they
// are sent as stand-ins all the same.
TEST(Locale, CharactersWhoseBytesAreControlsGetTheStandIn) {
  TempDir dir;
  PtyChild run(made_locale("ru_RU", "KOI8-R", "ru_RU.KOI8-R"));
  ASSERT_TRUE(run.shows("Enter your choice ::"));
  run.type("7");
  std::string sent = run.wait().out;
  EXPECT_TRUE(sends_no_c1_control(sent));
  EXPECT_NE(sent.find("** KARVENDOLIMASTRE **"), std::string::npos);
}

}  // namespace
