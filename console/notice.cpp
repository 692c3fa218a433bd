#include "console/notice.hpp"

#include <algorithm>
#include <sstream>

#include "console/screen.hpp"

namespace console {

namespace {

constexpr const char* kWayOut = "Enlarge the window, or press Ctrl-C to quit.";
// The way out when not even that fits.
constexpr const char* kShortest = "Ctrl-C quits";

// Fills lines word by word and cuts a word wider than a line: at width 4, "Enlarge" becomes "Enla"
// and "rge". The width must be at least 1, or the cutting loop would never end; layout_notice
// returns early for smaller sizes.
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::istringstream words(text);
  std::string word, line;
  while (words >> word) {
    while (word.size() > width) {
      if (!line.empty()) lines.push_back(line);
      lines.push_back(word.substr(0, width));
      word.erase(0, width);
      line.clear();
    }
    if (line.empty()) {
      line = word;
    } else if (line.size() + 1 + word.size() <= width) {
      line += ' ' + word;
    } else {
      lines.push_back(line);
      line = word;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The notice, whole, or with its clauses left out as the room asks: the one in brackets first,
// then the size of this terminal, then the size needed; the way out is always whole.
std::vector<std::string> shorter_notices(int columns, int rows) {
  const std::string needed =
      "The screen needs a terminal of " + std::to_string(kColumns) + "x" + std::to_string(kRows);
  const std::string will_do =
      " (" + std::to_string(kColumns) + "x" + std::to_string(kRows - 1) + " will do)";
  const std::string this_one =
      "this one is " + std::to_string(columns) + "x" + std::to_string(rows);
  return {needed + will_do + "; " + this_one + ". " + kWayOut,
          needed + "; " + this_one + ". " + kWayOut, needed + ". " + kWayOut, kWayOut};
}

}  // namespace

std::string notice_text(int columns, int rows) { return shorter_notices(columns, rows).front(); }

std::vector<NoticeLine> layout_notice(int columns, int rows) {
  if (columns < 1 || rows < 1) return {};
  const auto width = static_cast<std::size_t>(columns);
  const auto height = static_cast<std::size_t>(rows);
  // Lines fit when they leave the terminal's last cell alone, so the notice never scrolls it.
  auto fit = [&](const std::vector<std::string>& lines) {
    return lines.size() < height || (lines.size() == height && lines.back().size() < width);
  };
  std::vector<std::string> lines;
  for (const std::string& text : shorter_notices(columns, rows)) {
    if (fit(lines = wrap(text, width))) break;
  }
  if (!fit(lines)) lines = wrap(kShortest, width);
  if (!fit(lines)) lines = {std::string(kShortest).substr(0, width)};  // no room: cut
  std::vector<NoticeLine> placed;
  int top = (rows - static_cast<int>(lines.size())) / 2 + 1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int left = (columns - static_cast<int>(lines[i].size())) / 2 + 1;
    placed.push_back({top + static_cast<int>(i), left, lines[i]});
  }
  return placed;
}

}  // namespace console
