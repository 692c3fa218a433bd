#include "console/notice.hpp"

#include <algorithm>
#include <sstream>

#include "console/screen.hpp"

namespace console {

namespace {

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

}  // namespace

std::string notice_text(int columns, int rows) {
  return "The screen needs a terminal of " + std::to_string(kColumns) + "x" +
         std::to_string(kRows) + " (" + std::to_string(kColumns) + "x" + std::to_string(kRows - 1) +
         " will do); this one is " + std::to_string(columns) + "x" + std::to_string(rows) +
         ". Enlarge the window, or press Ctrl-C to quit.";
}

std::vector<NoticeLine> layout_notice(int columns, int rows) {
  if (columns < 1 || rows < 1) return {};
  const auto width = static_cast<std::size_t>(columns);
  std::vector<std::string> lines = wrap(notice_text(columns, rows), width);
  if (static_cast<int>(lines.size()) > rows) {
    lines.erase(lines.begin(), lines.end() - rows);
  }
  if (static_cast<int>(lines.size()) == rows && lines.back().size() == width) {
    // A full line on the last row would write the terminal's last cell: its end moves down a
    // line, and the first line gives way if need be.
    std::string& last = lines.back();
    std::size_t blank = last.rfind(' ');
    std::string moved =
        blank == std::string::npos ? last.substr(width - 1) : last.substr(blank + 1);
    last.erase(blank == std::string::npos ? width - 1 : blank);
    lines.push_back(moved);
    lines.erase(lines.begin());
  }
  std::vector<NoticeLine> placed;
  int top = (rows - static_cast<int>(lines.size())) / 2 + 1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int left = (columns - static_cast<int>(lines[i].size())) / 2 + 1;
    placed.push_back({top + static_cast<int>(i), left, lines[i]});
  }
  return placed;
}

}  // namespace console
