// The local screen through the video BIOS: the cursor, its shape, and the
// text area of rows 0 to 22 above the sysop's status rows.
#pragma once

#include <cstdint>

#include "pc/regs.h"

// Video BIOS (INT 10h) functions, in AH.
constexpr std::uint8_t kSetShape = 0x01;
constexpr std::uint8_t kSetCursor = 0x02;
constexpr std::uint8_t kReadCursor = 0x03;
constexpr std::uint8_t kScrollUp = 0x06;
constexpr std::uint8_t kWriteChar = 0x0A;
constexpr std::uint8_t kTeletype = 0x0E;
constexpr std::uint8_t kReadMode = 0x0F;

constexpr std::uint8_t kLastTextRow = 22;
constexpr std::uint8_t kStatusRow = 23;
constexpr std::uint16_t kTextAreaBottomRight = 0x164F;  // row 22, column 79
constexpr std::uint16_t kTextAreaLastLine = 0x1600;     // row 22, column 0

// One call through the video vector, so that the guard in front of it sees it.
void video_call(pc::Regs& r);
std::uint16_t read_cursor();
void set_cursor(std::uint16_t row_col);
void set_cursor(std::uint8_t row, std::uint8_t col);
void clear_window(std::uint8_t lines, std::uint8_t attr, std::uint16_t top_left,
                  std::uint16_t bottom_right);
int set_cursor_visible(std::uint8_t visible);
void clear_text_area();
void scroll_text_area();
