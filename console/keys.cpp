#include "console/keys.hpp"

#include "console/cp437.hpp"

// Typed text in the locale's encoding is turned into Unicode by the C library's wide characters.
#ifndef __STDC_ISO_10646__
#error "wchar_t must hold Unicode code points"
#endif

namespace console {

namespace {
constexpr std::uint8_t kEsc = 27;
constexpr std::size_t kMaxSequence = 32;

// A character typed as text. Code page 437 glyphs in the control range are refused: written
// back, those codes act as controls, and a typed arrow glyph must not act like Esc.
Key text_key(char32_t ch) {
  int code = from_unicode(ch);
  if (code < 32 || code == 127) return {KeyKind::Ignored};
  return {KeyKind::Char, static_cast<std::uint8_t>(code)};
}
}  // namespace

void KeyDecoder::feed(std::uint8_t byte, std::vector<Key>& out) {
  bool lf_after_cr = after_cr_ && byte == '\n';
  after_cr_ = false;
  switch (state_) {
    case State::Ground:
      if (lf_after_cr) return;  // the LF of a CR LF line end
      ground(byte, out);
      return;
    case State::Esc:
      escaped(byte, out);
      return;
    case State::Csi:
      in_csi(byte, out);
      return;
    case State::Ss3:
      // One final byte ends the key; anything else is read afresh.
      state_ = State::Ground;
      out.push_back({KeyKind::Ignored});
      if (byte < 0x20 || byte > 0x7E) ground(byte, out);
      return;
    case State::Locale:
      locale_byte(byte, out);
      return;
    case State::Utf8:
      in_utf8(byte, out);
      return;
  }
}

void KeyDecoder::escaped(std::uint8_t byte, std::vector<Key>& out) {
  if (byte == '[') {
    state_ = State::Csi;
    params_.clear();
  } else if (byte == 'O') {
    state_ = State::Ss3;
  } else if (byte == kEsc) {
    out.push_back({KeyKind::Escape});  // the first of two is a lone Esc
  } else {
    // Esc followed at once by another key: an Alt combination, ignored whole.
    state_ = State::Ground;
    out.push_back({KeyKind::Ignored});
    if (byte < 0x20 || byte >= 0x80) ground(byte, out);
  }
}

void KeyDecoder::in_csi(std::uint8_t byte, std::vector<Key>& out) {
  if (byte >= 0x40 && byte <= 0x7E) {
    state_ = State::Ground;
    finish_csi(byte, out);
  } else if (byte >= 0x20 && byte <= 0x3F && params_.size() < kMaxSequence) {
    params_ += static_cast<char>(byte);
  } else {
    // Not part of a sequence: drop what came so far and read the byte afresh.
    state_ = State::Ground;
    out.push_back({KeyKind::Ignored});
    ground(byte, out);
  }
}

void KeyDecoder::in_utf8(std::uint8_t byte, std::vector<Key>& out) {
  if ((byte & 0xC0) != 0x80) {
    state_ = State::Ground;
    out.push_back({KeyKind::Ignored});
    ground(byte, out);
    return;
  }
  utf8_ = (utf8_ << 6) | (byte & 0x3F);
  if (--utf8_left_ > 0) return;
  state_ = State::Ground;
  if (utf8_ < utf8_min_ || (utf8_ >= 0xD800 && utf8_ <= 0xDFFF) || utf8_ > 0x10FFFF) {
    out.push_back({KeyKind::Ignored});
  } else {
    out.push_back(text_key(utf8_));
  }
}

void KeyDecoder::ground(std::uint8_t byte, std::vector<Key>& out) {
  if (byte == kEsc) {
    state_ = State::Esc;
  } else if (byte == '\r') {
    after_cr_ = true;
    out.push_back({KeyKind::Enter, '\r'});
  } else if (byte == '\n') {
    out.push_back({KeyKind::Enter, '\r'});
  } else if (byte == 8 || byte == 127) {
    out.push_back({KeyKind::Backspace, byte});
  } else if (byte < 0x20) {
    out.push_back({KeyKind::Control, byte});
  } else if (byte < 0x80) {
    out.push_back({KeyKind::Char, byte});
  } else if (locale_) {
    shift_ = {};
    locale_byte(byte, out);
  } else if (byte >= 0xC2 && byte <= 0xDF) {
    state_ = State::Utf8;
    utf8_ = byte & 0x1F;
    utf8_left_ = 1;
    utf8_min_ = 0x80;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    state_ = State::Utf8;
    utf8_ = byte & 0x0F;
    utf8_left_ = 2;
    utf8_min_ = 0x800;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    state_ = State::Utf8;
    utf8_ = byte & 0x07;
    utf8_left_ = 3;
    utf8_min_ = 0x10000;
  } else {
    out.push_back({KeyKind::Ignored});
  }
}

void KeyDecoder::locale_byte(std::uint8_t byte, std::vector<Key>& out) {
  wchar_t wide = 0;
  const char c = static_cast<char>(byte);
  std::size_t used = std::mbrtowc(&wide, &c, 1, &shift_);
  if (used == static_cast<std::size_t>(-2)) {
    state_ = State::Locale;  // more bytes of one character to come
    return;
  }
  state_ = State::Ground;
  if (used == static_cast<std::size_t>(-1)) {
    shift_ = {};
    out.push_back({KeyKind::Ignored});
    return;
  }
  // The C library's wide characters are Unicode code points.
  out.push_back(text_key(static_cast<char32_t>(wide)));
}

void KeyDecoder::finish_csi(std::uint8_t final, std::vector<Key>& out) {
  if (final == '~' && params_ == "200") {
    out.push_back({KeyKind::PasteBegin});
  } else if (final == '~' && params_ == "201") {
    out.push_back({KeyKind::PasteEnd});
  } else {
    out.push_back({KeyKind::Ignored});
  }
}

void KeyDecoder::timeout(std::vector<Key>& out) {
  switch (state_) {
    case State::Esc:
      out.push_back({KeyKind::Escape});
      break;
    case State::Csi:
    case State::Ss3:
    case State::Utf8:
    case State::Locale:
      out.push_back({KeyKind::Ignored});
      break;
    case State::Ground:
      break;
  }
  state_ = State::Ground;
}

}  // namespace console
