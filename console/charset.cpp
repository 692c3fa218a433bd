#include "console/charset.hpp"

#include <langinfo.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace console {

namespace {
bool names_utf8(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos;
}
}  // namespace

Charset terminal_charset() {
  if (std::setlocale(LC_CTYPE, "") == nullptr) {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(variable);
      if (value != nullptr && value[0] != '\0') {
        return names_utf8(value) ? Charset::Utf8 : Charset::Ascii;
      }
    }
    return Charset::Ascii;
  }
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr) return Charset::Ascii;
  if (names_utf8(codeset)) return Charset::Utf8;
  if (std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0) {
    return Charset::Ascii;
  }
  return Charset::Other;
}

}  // namespace console
