#include "door/door.h"

#include <cstdio>

#include "door/door32.h"
#include "door/dropfile.h"
#include "door/outcome.h"
#include "door/status.h"
#include "pc/pc.h"
#include "pc/run_log.h"
#include "serial/com.h"
#include "serial/timing.h"
#include "term/more.h"
#include "term/output.h"

std::int32_t start_time;
std::uint8_t door_running;

namespace {

constexpr std::uint8_t kVideoVector = 0x10;
constexpr std::uint8_t kBreakVector = 0x1B;
constexpr std::uint8_t kCtrlCVector = 0x23;

pc::Isr saved_break_vector;
// An exit part way through door_start, as when the port will not open, restores only the vectors
// whose flags are set.
std::uint8_t video_replaced;
std::uint8_t break_replaced;
// Raised once door_exit has begun: an end reached from inside its own goodbye
// (the time running out at a paging prompt, say) only finishes the teardown.
std::uint8_t exiting;

constexpr std::uint16_t kRingSize = 1200;

}  // namespace

void open_comm_port() {
  if (caller_info.local_mode) return;
  if (com_open(kRingSize, port_settings.irq, port_settings.base) != 0) {
    local_puts("Cannot Open Communications Port!\r\n");
    char why[32];
    std::snprintf(why, sizeof why, "COM%d cannot be used", caller_info.port_index + 1);
    log_line_outcome(Outcome::error, why, "no serial port answers there");
    door_exit(1);
  }
  (void)com_set_line(0, 8);
}

void ignore_break(pc::Regs&) {}

int door_start() {
  clear_text_area();
  start_time = pc::dos_calendar_seconds();
  const pc::DosTime t = pc::dos_get_time();
  char hms[16];
  std::snprintf(hms, sizeof hms, "%02u:%02u:%02u", t.hour, t.minute, t.second);
  start_time_text.assign(hms, 5);

  // The drop file the BBS wrote for this caller: the newer of DOOR.SYS and
  // DOOR32.SYS when both are there.
  const DropFileKind kind = choose_drop_file();
  const int read = kind == DropFileKind::door32_sys ? read_door32_file(door32_time_unit()) : read_drop_file();
  if (read != 0) {
    // The file that was tried is the name shown, in PCBoard mode too.
    char msg[48];
    std::snprintf(msg, sizeof msg, "\n\nCould Not Read %s\n", drop_file_name(kind));
    pc::dos_stdout(msg);
    pc::log_text(msg + 2);
    pc::dos_exit(1);
  }

  saved_video_vector = pc::dos_get_vector(kVideoVector);
  video_replaced = 1;
  pc::dos_set_vector(kVideoVector, video_guard);

  open_comm_port();

  saved_break_vector = pc::dos_get_vector(kBreakVector);
  break_replaced = 1;
  pc::dos_set_vector(kCtrlCVector, ignore_break);
  pc::dos_set_vector(kBreakVector, ignore_break);

  if (!caller_info.local_mode) {
    if (caller_info.ansi_enabled)
      com_puts("\x1b[2J");
    else
      com_putc(12);
  }
  draw_status(0);
  door_running = 1;
  return 0;
}

void door_exit(int code) {
  // The code -99 leaves without the goodbye and its wait.
  if (!exiting && code != -99) {
    ++exiting;
    set_color(color_bright_yellow);
    new_lines(2);
    char msg[96];
    std::snprintf(msg, sizeof msg, "Returning to %s.", port_settings.bbs_name.c_str());
    door_print(msg, 0, 1);
    if (!caller_info.local_mode) wait_ticks(36);
  }
  ++exiting;
  local_puts(color_white);
  if (video_replaced) {
    pc::dos_set_vector(kVideoVector, saved_video_vector);
    video_replaced = 0;
  }
  if (break_replaced) {
    pc::dos_set_vector(kBreakVector, saved_break_vector);
    break_replaced = 0;
  }
  if (!caller_info.local_mode) com_close();
  pc::dos_exit(code);
}
