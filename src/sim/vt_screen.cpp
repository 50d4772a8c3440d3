#include "sim/vt_screen.h"

#include <vterm.h>

#include <algorithm>

#include "pc/cp437.h"

namespace sim {
namespace {

int colour_index(const VTermColor& c, bool fg) {
  if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
  return -1;
}

}  // namespace

struct VtScreenEvents {
  static int damage(VTermRect rect, void* user) {
    auto* s = static_cast<VtScreen*>(user);
    const int rows = static_cast<int>(s->dirty_.size());  // a resize is all damage anyway
    for (int r = std::max(rect.start_row, 0); r < rect.end_row && r < rows; ++r)
      s->dirty_[static_cast<std::size_t>(r)] = true;
    s->text_valid_ = false;
    return 1;
  }
  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    auto* s = static_cast<VtScreen*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) s->alt_ = val->boolean != 0;
    return 1;
  }
  static int bell(void* user) {
    ++static_cast<VtScreen*>(user)->bells_;
    return 1;
  }
  static void output(const char* bytes, std::size_t len, void* user) {
    auto* s = static_cast<VtScreen*>(user);
    if (s->reply_) s->reply_(std::string_view(bytes, len));
  }
};

VtScreen::VtScreen(int rows, int cols, bool alternate_screen) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &VtScreenEvents::output, this);
  screen_ = vterm_obtain_screen(vt_);
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks cb{};
    cb.damage = &VtScreenEvents::damage;
    cb.settermprop = &VtScreenEvents::settermprop;
    cb.bell = &VtScreenEvents::bell;
    return cb;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  if (alternate_screen) vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
  all_dirty();
}

VtScreen::~VtScreen() { vterm_free(vt_); }

void VtScreen::all_dirty() {
  rows_text_.resize(static_cast<std::size_t>(std::max(rows_, 0)));
  dirty_.assign(rows_text_.size(), true);
  text_valid_ = false;
}

void VtScreen::feed(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
}

void VtScreen::resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
  vterm_screen_flush_damage(screen_);
  all_dirty();
}

std::string VtScreen::row(int r) const {
  if (r < 0 || r >= rows_) return {};
  const auto i = static_cast<std::size_t>(r);
  if (!dirty_[i]) return rows_text_[i];
  std::string out;
  for (int c = 0; c < cols_; ++c) {
    VTermScreenCell cell{};
    if (!vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell) || cell.chars[0] == 0) {
      out += ' ';
      continue;
    }
    for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k]; ++k) pc::append_utf8(out, cell.chars[k]);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  rows_text_[i] = out;
  dirty_[i] = false;
  return out;
}

std::string VtScreen::text() const {
  if (text_valid_) return text_;
  std::string out;
  int last = -1;
  for (int r = 0; r < rows_; ++r)
    if (!row(r).empty()) last = r;
  for (int r = 0; r <= last; ++r) {
    if (r) out += '\n';
    out += rows_text_[static_cast<std::size_t>(r)];
  }
  text_ = out;
  text_valid_ = true;
  return out;
}

int VtScreen::find_row(std::string_view part) const {
  for (int r = 0; r < rows_; ++r)
    if (row(r).find(part) != std::string::npos) return r;
  return -1;
}

TermCell VtScreen::cell(int r, int c) const {
  TermCell out;
  VTermScreenCell vc{};
  if (r < 0 || r >= rows_ || c < 0 || c >= cols_ || !vterm_screen_get_cell(screen_, VTermPos{r, c}, &vc)) {
    out.text = " ";
    return out;
  }
  if (vc.chars[0] == 0) {
    out.text = " ";
  } else {
    for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && vc.chars[k]; ++k) pc::append_utf8(out.text, vc.chars[k]);
  }
  out.fg = colour_index(vc.fg, true);
  out.bg = colour_index(vc.bg, false);
  out.bold = vc.attrs.bold;
  out.blink = vc.attrs.blink;
  out.reverse = vc.attrs.reverse;
  return out;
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

}  // namespace sim
