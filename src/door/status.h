// The sysop's status bar on rows 23 and 24, and the guard in front of the
// video BIOS that keeps everything else off them.
#pragma once

#include <cstdint>

#include "core/fixed_text.h"
#include "pc/regs.h"
#include "term/screen.h"

// The time the door started, "hh:mm", as the caller's page shows it.
extern FixedText<5> start_time_text;
extern std::uint8_t status_drawing;
extern std::uint8_t caller_page_shown;

void draw_status(int page);
void update_status_clock();
// The calendar second at which update_status_clock next writes the clock
// (pc::kNoDeadline while another page is shown).
std::int32_t next_clock_write();
void video_guard(pc::Regs& r);
// The handler the guard passes calls on to (saved by door_start).
extern pc::Isr saved_video_vector;
