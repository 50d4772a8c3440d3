#include "sim/caller_terminal.h"

#include "pc/cp437.h"

namespace sim {

using pc::append_utf8;

char32_t cp437_to_unicode(std::uint8_t b) {
  return b < 0x80 ? static_cast<char32_t>(b) : pc::cp437_to_unicode(b);
}

// What the terminal itself answers (the cursor-position report) goes back
// down the line as if typed.
CallerTerminal::CallerTerminal(pc::Machine& m) : m_(m), key_timer_(m, [this] { key_due(); }) {
  screen_.on_reply([this](std::string_view bytes) {
    if (!answers_queries_) return;
    for (const char c : bytes) send_key(static_cast<std::uint8_t>(c));
  });
}

CallerTerminal::~CallerTerminal() {
  if (link_) {
    CallLink* l = link_;
    link_ = nullptr;
    l->far_end_hang_up();
  }
}

void CallerTerminal::connect(CallLink* link) {
  link_ = link;
  ++calls_;
}

void CallerTerminal::disconnect() { link_ = nullptr; }

void CallerTerminal::receive(std::string_view bytes) {
  for (const char c : bytes) receive(static_cast<std::uint8_t>(c));
}

// BBS terminals take the stream the way ANSI.SYS does, which differs from a
// VT100 here: a form feed clears the screen, ESC [ 2 J also homes the
// cursor, and ESC [ s and ESC [ u save and restore the cursor position (not
// the colours). Bytes from 0x80 up are CP437. An escape sequence is held
// until it is complete, so that it can be rewritten.
void CallerTerminal::receive(std::uint8_t b) {
  received_ += static_cast<char>(b);
  std::string out;
  switch (esc_) {
    case Esc::none:
      if (b == 0x1B) {
        esc_ = Esc::esc;
      } else if (b == 0x0C) {
        out = "\x1b[2J\x1b[H";
      } else {
        append_utf8(out, cp437_to_unicode(b));
      }
      break;
    case Esc::esc:
      if (b == '[') {
        esc_ = Esc::csi;
        csi_params_.clear();
      } else {
        esc_ = Esc::none;
        out = "\x1b";
        out += static_cast<char>(b);
      }
      break;
    case Esc::csi:
      if (b >= 0x40 && b <= 0x7E) {
        esc_ = Esc::none;
        if (b == 's' && csi_params_.empty()) {
          saved_row_ = cursor_row();
          saved_col_ = cursor_col();
        } else if (b == 'u' && csi_params_.empty()) {
          out = "\x1b[" + std::to_string(saved_row_ + 1) + ";" + std::to_string(saved_col_ + 1) + "H";
        } else {
          out = "\x1b[" + csi_params_ + static_cast<char>(b);
          if (b == 'J' && csi_params_ == "2") out += "\x1b[H";
        }
      } else if (b >= 0x20 && b < 0x40) {
        if (csi_params_.size() < 32) csi_params_ += static_cast<char>(b);
      } else {
        // Not part of a sequence: the terminal drops what it had and shows the byte.
        esc_ = Esc::none;
        if (b != 0x18 && b != 0x1A) append_utf8(out, cp437_to_unicode(b));  // CAN and SUB cancel
      }
      break;
  }
  if (!out.empty()) screen_.feed(out);
}

void CallerTerminal::type(std::string_view text, pc::Nanos per_key) {
  typed_ += text;
  if (per_key <= 0 && pending_.empty()) {
    for (const char c : text) send_key(static_cast<std::uint8_t>(c));
    return;
  }
  for (const char c : text) pending_.push_back({static_cast<std::uint8_t>(c), per_key});
  if (!key_timer_.armed() && !pending_.empty()) key_timer_.arm(m_.now() + pending_.front().delay);
}

void CallerTerminal::key_due() {
  if (pending_.empty()) return;
  const std::uint8_t b = pending_.front().byte;
  pending_.pop_front();
  if (!pending_.empty()) key_timer_.arm(key_timer_.due() + pending_.front().delay);
  send_key(b);
}

void CallerTerminal::send_key(std::uint8_t b) {
  if (link_) link_->far_end_send(b);
}

void CallerTerminal::hang_up() {
  pending_.clear();
  key_timer_.cancel();
  if (!link_) return;
  CallLink* l = link_;
  link_ = nullptr;
  l->far_end_hang_up();
}

bool CallerTerminal::contains(std::string_view text) const {
  return screen_text().find(text) != std::string::npos;
}

}  // namespace sim
