#pragma once

// Text from outside the program (a process's command name, a user's or a file's name, the words
// of a library or of a server), made safe to write to a terminal or to standard error. Nothing
// else lives here, so that every layer may use it.

#include <string>
#include <string_view>

namespace base {

// Escapes what a program must not write raw to a terminal: every control byte (C0, DEL, C1 raw
// or as UTF-8) and every byte that is not valid UTF-8, as \xHH. Text already escaped is left as
// it is.
std::string visible(std::string_view text);

// The system's words for the error number `error` (strerror(3)), the one place they are asked.
std::string error_text(int error);

}  // namespace base
