#include "pc/video.h"

namespace pc {

Video::Video(Machine& m) : m_(m) {}

void Video::bios_int10(Regs& r) { Machine::current().video().handle(r); }

std::string Video::row_text(int row) const {
  std::string s;
  for (int c = 0; c < kCols; ++c) s += static_cast<char>(cell(row, c).ch);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void Video::handle(Regs&) {}
void Video::scroll_up(int, std::uint8_t, int, int, int, int) {}
void Video::teletype(std::uint8_t) {}

}  // namespace pc
