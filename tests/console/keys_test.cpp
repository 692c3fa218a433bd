/*
 * Checks how KeyDecoder turns terminal bytes into keys, one byte at a time. Finished keys are
 * appended to the caller's vector, so a byte may add none, while a sequence is still open, or more
 * than one, when it breaks a sequence and is a key itself. An Esc stays undecided until another
 * byte, the timeout or the end of input settles it.
 */
#include "console/keys.hpp"

#include <gtest/gtest.h>

#include <vector>

using console::Key;
using console::KeyDecoder;
using console::KeyKind;

namespace {

// Feeds `bytes`; a '\x01' stands for the Esc wait running out.
std::vector<Key> decode(const std::string& bytes, bool end = true) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  for (char c : bytes) {
    if (c == '\x01') {
      decoder.timeout(keys);
    } else {
      // The cast brings bytes such as 0xC3 into the range 128 to 255 where char is signed.
      decoder.feed(static_cast<std::uint8_t>(c), keys);
    }
  }
  // Settles what is still open: a lone "\x1b" becomes Escape, while the unfinished "\x1b[1"
  // becomes one Ignored key.
  if (end) decoder.end(keys);
  return keys;
}

const Key kIgnored{KeyKind::Ignored};
const Key kEscape{KeyKind::Escape};
// Carries '\r' for a line feed as well, so both ways of ending a line compare equal.
const Key kEnter{KeyKind::Enter, '\r'};
Key ch(unsigned char code) { return {KeyKind::Char, code}; }

// Characters arrive as UTF-8 and come out as code page 437 bytes. Those whose place there is 9, 27
// or 127 are refused, so that text such as an arrow cannot act as a control key. A byte that
// breaks a sequence is decoded afresh: "\xc3z" gives Ignored and then 'z'.
TEST(KeyDecoder, RecognisesKeysAndSequences) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
  } cases[] = {
      {"plain text", "a1 ", {ch('a'), ch('1'), ch(' ')}},
      {"lone Esc after the wait", "\x1b\x01", {kEscape}},
      {"Esc at the end of input", "\x1b", {kEscape}},
      {"Esc Esc", "\x1b\x1b\x01", {kEscape, kEscape}},
      {"arrow up", "\x1b[A", {kIgnored}},
      {"arrow in application mode", "\x1bOB", {kIgnored}},
      {"F5 with parameters", "\x1b[15~", {kIgnored}},
      {"shifted arrow", "\x1b[1;2C7", {kIgnored, ch('7')}},
      {"Alt+x is not Esc then x", "\x1bx", {kIgnored}},
      {"a sequence cut short", "\x1b[1", {kIgnored}},
      {"CR", "\r", {kEnter}},
      {"LF", "\n", {kEnter}},
      {"CR LF is one Enter", "\r\n", {kEnter}},
      {"LF LF is two", "\n\n", {kEnter, kEnter}},
      {"backspaces", "\x08\x7f", {{KeyKind::Backspace, 8}, {KeyKind::Backspace, 127}}},
      {"control byte", "\x02\t", {{KeyKind::Control, 2}, {KeyKind::Control, 9}}},
      {"é is 0x82", "\xc3\xa9", {ch(0x82)}},
      {"▀ is 0xDF", "\xe2\x96\x80", {ch(0xDF)}},
      {"a character code page 437 lacks", "\xe2\x82\xac", {kIgnored}},
      {"← would be 27: refused", "\xe2\x86\x90", {kIgnored}},
      {"○ would be a tab: refused", "\xe2\x97\x8b", {kIgnored}},
      {"⌂ would be 127: refused", "\xe2\x8c\x82", {kIgnored}},
      {"stray continuation byte", "\x82z", {kIgnored, ch('z')}},
      {"overlong encoding", "\xc0\xaf", {kIgnored, kIgnored}},
      {"broken sequence", "\xc3z", {kIgnored, ch('z')}},
      {"paste markers",
       "\x1b[200~ab\x1b[201~",
       {{KeyKind::PasteBegin}, ch('a'), ch('b'), {KeyKind::PasteEnd}}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.keys) << c.name;
}

TEST(KeyDecoder, AnEscWaitsUntilTheTimeoutSettlesIt) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  decoder.feed(27, keys);
  EXPECT_TRUE(decoder.waiting());
  EXPECT_TRUE(keys.empty());
  decoder.feed('[', keys);
  // The decoder is still waiting after '[', since only a final byte such as 'D' closes the
  // sequence.
  EXPECT_TRUE(decoder.waiting());
  decoder.feed('D', keys);
  EXPECT_FALSE(decoder.waiting());
  EXPECT_EQ(keys, std::vector<Key>{kIgnored});
}

}  // namespace
