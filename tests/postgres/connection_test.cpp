/*
 * Runs base::visible over a table of byte strings and compares each result with the text a
 * terminal should be given.
 */
#include <gtest/gtest.h>

#include "base/outside.hpp"

namespace {

// What a server or a library says is shown with nothing in it that a terminal would obey.
TEST(OutsideText, ControlsAndBrokenUtf8AreShownEscapedAndTheRestAsItIs) {
  // Each refused byte becomes its own \x escape: c2 9b, a C1 control, turns into two of them,
  // while c2 a0, just past that range, passes unchanged.
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"relation \"railway_reserved\" does not exist",
       "relation \"railway_reserved\" does not exist"},
      {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
      {"tab\tline\nend\r\x7f", "tab\\x09line\\x0aend\\x0d\\x7f"},
      {"C1 raw \x9b and as UTF-8 \xc2\x9b\xc2\x85",
       "C1 raw \\x9b and as UTF-8 \\xc2\\x9b\\xc2\\x85"},
      {"overlong \xc0\xaf, surrogate \xed\xa0\x80, cut \xe2\x82",
       "overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80, cut \\xe2\\x82"},
      {"beyond U+10FFFF \xf4\x90\x80\x80", "beyond U+10FFFF \\xf4\\x90\\x80\\x80"},
      {"caf\xc3\xa9, \xc2\xa0no-break, \xe2\x82\xac, \xf0\x9f\x9a\x86",
       "caf\xc3\xa9, \xc2\xa0no-break, \xe2\x82\xac, \xf0\x9f\x9a\x86"},
  };
  // The label is the expected text, already escaped, so a failure message adds no raw control
  // bytes.
  for (const Case& c : cases) EXPECT_EQ(base::visible(c.text), c.shown) << c.shown;
}

}  // namespace
