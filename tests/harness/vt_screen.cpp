/*
 * Feeds a program's output through libvterm and reads the rendered cells back as UTF-8 text.
 * feed() changes the screen, and row() is what text() and find_row() build on, so they agree about
 * trailing blanks. Whether the alternate screen is on is not asked of libvterm but noted by a
 * callback during feed().
 */
#include "harness/vt_screen.h"

#include <vterm.h>

#include "pc/cp437.h"

namespace harness {
struct VtScreenEvents {
  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    if (prop == VTERM_PROP_ALTSCREEN) static_cast<VtScreen*>(user)->alt_ = val->boolean != 0;
    return 1;
  }
};

VtScreen::VtScreen(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  // Static because libvterm keeps the pointer, not a copy; one table serves every screen, with
  // `this` passed as the user data.
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks cb{};
    cb.settermprop = &VtScreenEvents::settermprop;
    return cb;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

VtScreen::~VtScreen() { vterm_free(vt_); }

void VtScreen::feed(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
}

void VtScreen::resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
}

std::string VtScreen::row(int r) const {
  std::string out;
  for (int c = 0; c < cols_; ++c) {
    VTermScreenCell cell{};
    // A cell never written has no character and counts as a blank, which keeps later text in its
    // column.
    if (!vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell) || cell.chars[0] == 0) {
      out += ' ';
      continue;
    }
    // One cell may hold a base character and combining marks; the list ends at the first zero.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
      pc::append_utf8(out, cell.chars[i]);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string VtScreen::text() const {
  std::string out;
  // Stays -1 on a blank screen, which gives "". With text in rows 0 and 2 only, the result has two
  // newlines: the empty row between is kept.
  int last = -1;
  for (int r = 0; r < rows_; ++r)
    if (!row(r).empty()) last = r;
  for (int r = 0; r <= last; ++r) {
    if (r) out += '\n';
    out += row(r);
  }
  return out;
}

int VtScreen::find_row(std::string_view part) const {
  for (int r = 0; r < rows_; ++r)
    if (row(r).find(part) != std::string::npos) return r;
  return -1;
}

int VtScreen::cursor_row() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row;
}

int VtScreen::cursor_col() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col;
}

}  // namespace harness
