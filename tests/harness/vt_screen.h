// A terminal of any size that renders what a program writes to the sysop's
// screen (libvterm, alternate screen included), for tests that look at the
// screen the way the sysop would.
#pragma once

#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace harness {

class VtScreen {
 public:
  VtScreen(int rows, int cols);
  ~VtScreen();
  VtScreen(const VtScreen&) = delete;
  VtScreen& operator=(const VtScreen&) = delete;

  void feed(std::string_view bytes);
  // The terminal was resized, as a window is.
  void resize(int rows, int cols);
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // UTF-8, trailing blanks removed.
  std::string row(int r) const;
  // The rows joined by '\n', trailing empty rows removed.
  std::string text() const;
  // The first row that holds `part`, or -1.
  int find_row(std::string_view part) const;
  int cursor_row() const;
  int cursor_col() const;
  bool on_alternate_screen() const { return alt_; }

 private:
  friend struct VtScreenEvents;
  VTerm* vt_;
  VTermScreen* screen_;
  int rows_, cols_;
  bool alt_ = false;
};

}  // namespace harness
