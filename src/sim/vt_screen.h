// A terminal screen of any size that renders a UTF-8 stream as an xterm does
// (libvterm's, alternate screen included when asked): the text of its rows,
// each cell with its colours, the cursor, the bells, and what the terminal
// answers to a query. The caller's terminal renders through one; tests read
// the sysop's terminal with one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace sim {

// One character cell. Colours are ANSI indexes 0-7 (8-15 when the sequence
// asked for the bright set); -1 is the default colour.
struct TermCell {
  std::string text;  // UTF-8; a blank for an empty cell
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
};

class VtScreen {
 public:
  VtScreen(int rows, int cols, bool alternate_screen = true);
  ~VtScreen();
  VtScreen(const VtScreen&) = delete;
  VtScreen& operator=(const VtScreen&) = delete;

  void feed(std::string_view bytes);
  // The terminal was resized, as a window is.
  void resize(int rows, int cols);
  // Bytes the terminal sends back on its own (a cursor-position report).
  void on_reply(std::function<void(std::string_view)> reply) { reply_ = std::move(reply); }

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // UTF-8, trailing blanks removed; "" outside the screen.
  std::string row(int r) const;
  // The rows joined by '\n', trailing empty rows removed.
  std::string text() const;
  // The first row that holds `part`, or -1.
  int find_row(std::string_view part) const;
  TermCell cell(int r, int c) const;
  int cursor_row() const;
  int cursor_col() const;
  bool on_alternate_screen() const { return alt_; }
  unsigned bells() const { return bells_; }

 private:
  friend struct VtScreenEvents;  // libvterm's callbacks
  void all_dirty();

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int rows_, cols_;
  bool alt_ = false;
  unsigned bells_ = 0;
  std::function<void(std::string_view)> reply_;

  // Scripts look at the screen at every idle; a row is read again only after
  // libvterm reported damage in it, the text only after something was fed.
  mutable std::vector<std::string> rows_text_;
  mutable std::vector<bool> dirty_;
  mutable std::string text_;
  mutable bool text_valid_ = false;
};

}  // namespace sim
