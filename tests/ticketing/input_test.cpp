/*
 * Pins down how Console turns raw key bytes into integers, words, characters, lines and single
 * keys. Each test scripts a device through Typed, makes a sequence of reads and checks both the
 * values and what is left for the next read. Integer, word and character reads share the unread
 * rest of a typed line, while gets and the key reads pass it by. Once the script is used up, a
 * read that needs more throws EndOfInput.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "console/console.hpp"

using console::Console;
using console::EndOfInput;
using console::ScriptedDevice;

namespace {

// The device has to stay declared before the console: members are built in that order, and the
// console is constructed on the device.
struct Typed {
  explicit Typed(const std::string& keys) : device(keys), con(device) {}
  std::string row(int y) const {
    std::string text = con.screen().row(y);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  ScriptedDevice device;
  Console con;
};

TEST(ConsoleInput, IntegerReads) {
  // A failed read drops the rest of its line, so "abc def" is followed by b. A good one stops
  // after the digits, so "12abc" leaves abc.
  struct Case {
    const char* typed;
    bool ok;
    std::int16_t value;
    const char* next_word;  // what the following word read gets
  } cases[] = {
      {"12abc\n", true, 12, "abc"},        {"  42\nnext\n", true, 42, "next"},
      {"\n\n7\nx\n", true, 7, "x"},        {"-32768 a\n", true, -32768, "a"},
      {"32767 a\n", true, 32767, "a"},     {"+5 a\n", true, 5, "a"},
      {"32768 rest\nb\n", false, 99, "b"}, {"-32769\nb\n", false, 99, "b"},
      {"abc def\nb\n", false, 99, "b"},    {"- 5\nb\n", false, 99, "b"},
      {"0012 a\n", true, 12, "a"},
  };
  for (const Case& c : cases) {
    Typed in(c.typed);
    // No row types 99, so finding it afterwards shows that a failed read left the variable alone.
    std::int16_t value = 99;
    EXPECT_EQ(in.con.read_int(value), c.ok) << c.typed;
    EXPECT_EQ(value, c.value) << c.typed;
    char word[10];
    in.con.read_word(word, sizeof word);
    EXPECT_STREQ(word, c.next_word) << c.typed;
  }
}

TEST(ConsoleInput, CharAndWordReadsTakeTheRestOfTheLineFirst) {
  Typed in("yes\n  2023   x\n");
  char c = 0;
  in.con.read_char(c);
  EXPECT_EQ(c, 'y');
  in.con.read_char(c);
  EXPECT_EQ(c, 'e');  // no new line is waited for
  // Four characters and the terminating NUL: 2023 just fits.
  char word[5];
  in.con.read_word(word, sizeof word);
  EXPECT_STREQ(word, "s");
  EXPECT_TRUE(in.con.read_word(word, sizeof word));
  EXPECT_STREQ(word, "2023");
  in.con.read_char(c);
  EXPECT_EQ(c, 'x');
}

TEST(ConsoleInput, AWordTooLongForItsBufferIsEmptyAndFails) {
  Typed in("20211 2021\n");
  char word[5];
  // The five characters of 20211 need six bytes. The word is still used up, so the next read gets
  // 2021.
  EXPECT_FALSE(in.con.read_word(word, sizeof word));
  EXPECT_STREQ(word, "");
  EXPECT_TRUE(in.con.read_word(word, sizeof word));
  EXPECT_STREQ(word, "2021");
}

TEST(ConsoleInput, GetsReadsAFreshLineAndLeavesTheQueueAlone) {
  Typed in("2 xyz\nRAVI KUMAR SINGH OF NEW DELHI\n");
  std::int16_t n = 0;
  in.con.read_int(n);
  char name[26];
  // Waits for a new line although " xyz" is still unread; the word read below then finds it.
  in.con.gets(name, sizeof name);
  EXPECT_STREQ(name, "RAVI KUMAR SINGH OF NEW D");  // cut to 25
  char word[10];
  in.con.read_word(word, sizeof word);
  EXPECT_STREQ(word, "xyz");
}

TEST(ConsoleInput, TypedLinesAreEchoedAndEdited) {
  // Both erase codes, 7f and 08, take back one letter each, removing b and then a. The arrow
  // glyph, the cursor-left sequence and the control byte 02 leave nothing in the line.
  Typed in("ab\x7f\x08x\xe2\x86\x90y\x1b[Dz\x02\n");
  in.con.screen().gotoxy(5, 3);
  char line[20];
  in.con.gets(line, sizeof line);
  EXPECT_STREQ(line, "xyz");
  EXPECT_EQ(in.row(3), "    xyz");
  EXPECT_EQ(in.con.screen().cursor_x(), 1);
  EXPECT_EQ(in.con.screen().cursor_y(), 4);
}

TEST(ConsoleInput, ALineHoldsAtMost80Characters) {
  Typed in(std::string(85, 'a') + "\n");
  // Larger than the typed text, so the limit of 80 comes from the line input and not from the
  // buffer.
  char line[100];
  in.con.gets(line, sizeof line);
  EXPECT_EQ(std::string(line), std::string(80, 'a'));
}

TEST(ConsoleInput, CodePage437CharactersAreTypedAsTheirBytes) {
  Typed in("caf\xc3\xa9\n");
  char line[10];
  in.con.gets(line, sizeof line);
  EXPECT_EQ(std::string(line), "caf\x82");
}

TEST(ConsoleInput, KeyReads) {
  Typed in("\x1b[A\x1bOPq\r\x1b");
  // Separates the Esc from the bytes after it, so that it counts as a key of its own.
  in.device.pause();
  in.device.type("\xe2\x86\x90\x1b[200~7\r7\x1b[201~k");
  EXPECT_EQ(in.con.getch(), 'q');  // cursor and function keys are skipped
  EXPECT_EQ(in.con.getch(), 13);
  EXPECT_EQ(in.con.getch(), 27);    // a lone Esc
  EXPECT_EQ(in.con.getche(), 'k');  // the ← glyph and the pasted text never arrive
  EXPECT_EQ(in.row(1), "k");
}

TEST(ConsoleInput, KeyReadsNeverTakeLeftoverTypedText) {
  Typed in("5 rest\nz");
  std::int16_t n = 0;
  in.con.read_int(n);
  EXPECT_EQ(in.con.getch(), 'z');
  char word[10];
  in.con.read_word(word, sizeof word);
  EXPECT_STREQ(word, "rest");
}

TEST(ConsoleInput, APasteIsTypedTextAtLineInput) {
  // The carriage return inside the paste ends the first line; the one after the paste ends the
  // second.
  Typed in("\x1b[200~12\r34\x1b[201~\r");
  std::int16_t a = 0, b = 0;
  in.con.read_int(a);
  in.con.read_int(b);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, 34);
}

TEST(ConsoleInput, TheEndOfInputEndsEveryRead) {
  {
    Typed in("abc");  // a line never finished is never taken as typed
    std::int16_t n = 0;
    EXPECT_THROW(in.con.read_int(n), EndOfInput);
    // The unfinished abc is not handed out as single keys either.
    EXPECT_THROW(in.con.getch(), EndOfInput);
    EXPECT_EQ(n, 0);
  }
  {
    Typed in("");
    char line[5];
    EXPECT_THROW(in.con.gets(line, sizeof line), EndOfInput);
    char c = 0;
    EXPECT_THROW(in.con.read_char(c), EndOfInput);
    EXPECT_THROW(in.con.getche(), EndOfInput);
  }
}

}  // namespace
