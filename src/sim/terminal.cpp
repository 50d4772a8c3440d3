/*
 * Acts as the caller's terminal: received bytes are translated from the ANSI and CP437 dialect
 * into UTF-8 and VT sequences, and libvterm keeps the resulting screen. Typed keys go the other
 * way, at once or paced by a timer, to the CallLink of the current call and nowhere when there is
 * none. libvterm reports changed rows through a callback, which lets screen_text re-read just
 * those rows when a script looks at the screen.
 */
#include "sim/terminal.h"

#include <vterm.h>

#include <algorithm>
#include <array>

#include "pc/cp437.h"

namespace sim {
namespace {

using pc::append_utf8;

int colour_index(const VTermColor& c, bool fg) {
  // The default test comes first because a default colour in libvterm can also carry an index.
  // Defaults and RGB colours both give -1.
  if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
  return -1;
}

}  // namespace

struct TerminalCallbacks {
  static int damage(VTermRect rect, void* user) {
    auto* t = static_cast<Terminal*>(user);
    // end_row is exclusive. Clamping keeps the row numbers within the bitset.
    for (int r = std::max(rect.start_row, 0); r < rect.end_row && r < Terminal::kRows; ++r)
      t->dirty_.set(static_cast<std::size_t>(r));
    return 1;
  }
};

char32_t cp437_to_unicode(std::uint8_t b) {
  // Bytes below 0x80 stay as they are, so control codes reach libvterm as controls and not as
  // CP437 pictures.
  return b < 0x80 ? static_cast<char32_t>(b) : pc::cp437_to_unicode(b);
}

Terminal::Terminal(pc::Machine& m) : m_(m), key_timer_(m, [this] { key_due(); }) {
  vt_ = vterm_new(kRows, kCols);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &Terminal::on_output, this);
  screen_ = vterm_obtain_screen(vt_);
  // Static because libvterm keeps the pointer to this table and does not copy it.
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks cb{};
    cb.bell = &Terminal::on_bell;
    cb.damage = &TerminalCallbacks::damage;
    return cb;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_reset(screen_, 1);
  // Marks every row, so the first screen_text fills the whole row cache.
  dirty_.set();
}

Terminal::~Terminal() {
  if (link_) {
    CallLink* l = link_;
    // Cleared before the call out, so anything that comes back to this terminal meanwhile finds no
    // link.
    link_ = nullptr;
    l->far_end_hang_up();
  }
  vterm_free(vt_);
}

int Terminal::on_bell(void* user) {
  ++static_cast<Terminal*>(user)->bells_;
  return 1;
}

// What the terminal itself answers (the cursor-position report) goes back
// down the line as if typed.
void Terminal::on_output(const char* s, std::size_t len, void* user) {
  auto* t = static_cast<Terminal*>(user);
  if (!t->answers_queries_) return;
  // Goes straight to the line, past the typing queue, and is not recorded in typed_.
  for (std::size_t i = 0; i < len; ++i) t->send_key(static_cast<std::uint8_t>(s[i]));
}

void Terminal::connect(CallLink* link) {
  link_ = link;
  ++calls_;
}

// Keys still queued go on being timed, but send_key drops them while there is no link.
void Terminal::disconnect() { link_ = nullptr; }

void Terminal::receive(std::string_view bytes) {
  for (const char c : bytes) receive(static_cast<std::uint8_t>(c));
}

// BBS terminals take the stream the way ANSI.SYS does, which differs from a
// VT100 here: a form feed clears the screen, ESC [ 2 J also homes the
// cursor, and ESC [ s and ESC [ u save and restore the cursor position (not
// the colours). Bytes from 0x80 up are CP437. An escape sequence is held
// until it is complete, so that it can be rewritten.
void Terminal::receive(std::uint8_t b) {
  // Recorded raw, before any translation, so control codes and escape sequences are part of what
  // received() is searched for.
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
      // A byte from 0x40 to 0x7E ends the sequence; the parameters collected so far decide how it
      // is passed on.
      if (b >= 0x40 && b <= 0x7E) {
        esc_ = Esc::none;
        if (b == 's' && csi_params_.empty()) {
          saved_row_ = cursor_row();
          saved_col_ = cursor_col();
        } else if (b == 'u' && csi_params_.empty()) {
          // The saved position counts from 0 and the sequence from 1: row 4, column 9 goes out as
          // ESC [ 5 ; 10 H.
          out = "\x1b[" + std::to_string(saved_row_ + 1) + ";" + std::to_string(saved_col_ + 1) + "H";
        } else {
          out = "\x1b[" + csi_params_ + static_cast<char>(b);
          if (b == 'J' && csi_params_ == "2") out += "\x1b[H";
        }
      } else if (b >= 0x20 && b < 0x40) {
        // Parameter bytes beyond 32 are dropped, which bounds the buffer, while the sequence still
        // ends at its final byte.
        if (csi_params_.size() < 32) csi_params_ += static_cast<char>(b);
      } else {
        // Not part of a sequence: the terminal drops what it had and shows the byte.
        esc_ = Esc::none;
        if (b != 0x18 && b != 0x1A) append_utf8(out, cp437_to_unicode(b));  // CAN and SUB cancel
      }
      break;
  }
  if (!out.empty()) feed(out);
}

void Terminal::feed(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
  // Delivers damage libvterm may still be holding, so dirty_ is up to date before the next
  // screen_text.
  vterm_screen_flush_damage(screen_);
}

void Terminal::type(std::string_view text, pc::Nanos per_key) {
  typed_ += text;
  // Text without a delay is sent at once only if nothing is queued; otherwise it joins the queue
  // so as not to overtake earlier keys.
  if (per_key <= 0 && pending_.empty()) {
    for (const char c : text) send_key(static_cast<std::uint8_t>(c));
    return;
  }
  for (const char c : text) pending_.push_back({static_cast<std::uint8_t>(c), per_key});
  // The delay comes before each key: three keys at 150 ms leave at 150, 300 and 450 ms.
  if (!key_timer_.armed() && !pending_.empty()) key_timer_.arm(m_.now() + pending_.front().delay);
}

void Terminal::key_due() {
  if (pending_.empty()) return;
  const std::uint8_t b = pending_.front().byte;
  pending_.pop_front();
  // The next key is timed from this one's due time and armed before sending, so a hang_up() set
  // off by the key can still cancel it.
  if (!pending_.empty()) key_timer_.arm(key_timer_.due() + pending_.front().delay);
  send_key(b);
}

void Terminal::send_key(std::uint8_t b) {
  if (link_) link_->far_end_send(b);
}

void Terminal::hang_up() {
  // Unsent keys are discarded even without a call, so they cannot spill into the next one.
  pending_.clear();
  key_timer_.cancel();
  if (!link_) return;
  CallLink* l = link_;
  link_ = nullptr;
  l->far_end_hang_up();
}

TermCell Terminal::cell(int row, int col) const {
  TermCell out;
  VTermScreenCell c{};
  // A position off the screen reads as a blank with the default attributes.
  if (row < 0 || row >= kRows || col < 0 || col >= kCols ||
      !vterm_screen_get_cell(screen_, VTermPos{row, col}, &c)) {
    out.text = " ";
    return out;
  }
  if (c.chars[0] == 0) {
    out.text = " ";
  } else {
    // A cell can hold a base character followed by combining ones, and all of them go into the
    // text.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i) append_utf8(out.text, c.chars[i]);
  }
  out.fg = colour_index(c.fg, true);
  out.bg = colour_index(c.bg, false);
  out.bold = c.attrs.bold;
  out.blink = c.attrs.blink;
  out.reverse = c.attrs.reverse;
  return out;
}

std::string Terminal::row_text(int row) const {
  std::string out;
  for (int col = 0; col < kCols; ++col) out += cell(row, col).text;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string Terminal::screen_text() const {
  // Scripts ask at every idle; the screen changes only with received bytes.
  if (screen_valid_ && screen_bytes_ == received_.size()) return screen_text_;
  std::string out;
  int last = -1;
  for (int r = 0; r < kRows; ++r) {
    // Rows not marked since the last look keep their cached text.
    if (dirty_.test(static_cast<std::size_t>(r))) rows_[r] = row_text(r);
    if (!rows_[r].empty()) last = r;
  }
  dirty_.reset();
  // Stops at the last row with text, so a blank screen gives an empty string. Blank rows above it
  // stay as empty lines, which keeps row positions intact.
  for (int r = 0; r <= last; ++r) {
    if (r) out += '\n';
    out += rows_[r];
  }
  screen_text_ = out;
  screen_bytes_ = received_.size();
  screen_valid_ = true;
  return out;
}

bool Terminal::contains(std::string_view text) const {
  return screen_text().find(text) != std::string::npos;
}

int Terminal::cursor_row() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row;
}

int Terminal::cursor_col() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col;
}

}  // namespace sim
