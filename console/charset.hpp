#pragma once

#include <array>
#include <string>

namespace console {

// What a terminal speaks, as the locale of the environment says.
enum class Charset {
  Utf8,   // UTF-8: every glyph as it is
  Ascii,  // plain ASCII (the C locale): close stand-ins for the glyphs, typed text read as UTF-8
  Other,  // another encoding (latin-1, KOI8-R, ...): stand-ins, typed text read in that encoding
};

// Sets LC_CTYPE from the environment and tells what it names. A locale that cannot be set (not
// installed) counts as UTF-8 when the first of LC_ALL, LC_CTYPE and LANG that is set and not
// empty names UTF-8, as terminal multiplexers decide it.
Charset terminal_charset();

// The bytes a terminal of `charset` is sent for each screen byte: its glyph in UTF-8; in another
// encoding the glyph in it where it has one (é, ü, ß in latin-1), worked out once with the C
// library's conversion for the locale set (LC_CTYPE); a close ASCII stand-in for the rest, and
// for any character whose bytes a terminal would take for a control (0x80 to 0x9F).
using GlyphBytes = std::array<std::string, 256>;
GlyphBytes glyph_bytes(Charset charset);

}  // namespace console
