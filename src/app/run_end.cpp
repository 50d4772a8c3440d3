#include "app/run_end.h"

#include <cstdio>

#include "door/door.h"
#include "door/dropfile.h"
#include "door/outcome.h"
#include "serial/com.h"
#include "serial/timing.h"
#include "term/more.h"
#include "term/output.h"

namespace {

constexpr int kMajor = 1;
constexpr int kMinor = 1;
constexpr const char* kSuffix = " ";
constexpr const char* kBuildDate = "08/28/90";

}  // namespace

void on_carrier_lost() {
  if (dialing) return;
  char why[48];
  std::snprintf(why, sizeof why, "COM%d %s", caller_info.port_index + 1,
                door_running ? "lost the carrier" : "has no carrier at door start");
  log_line_outcome(Outcome::lost_carrier, why, "the line reports DCD off");
  local_puts(color_bright_yellow);
  local_puts("\r\n\r\nLost Carrier!\r\n");
  program_exit(-99);
}

void program_exit(std::int16_t code) {
  char version[64];
  if (code == -99) {
    // The caller is gone or refused: nothing goes to the line, whose carrier
    // test would only come back here.
    std::snprintf(version, sizeof version, "v%d.%d %s\r\nCompile Date - %s\r\n", kMajor, kMinor,
                  kSuffix, kBuildDate);
    local_puts(color_bright_cyan);
    local_puts("\r\nRingbak ");
    local_puts(version);
    wait_ticks(18);
  } else {
    clear_screen();
    set_color(color_bright_cyan);
    door_print("\r\nRingbak ", 0, 0);
    std::snprintf(version, sizeof version, "v%d.%d %s\r\nCompile Date - %s", kMajor, kMinor, kSuffix,
                  kBuildDate);
    door_print(version, 0, 1);
    wait_ticks(54);
  }
  if (hang_up_on_exit) {
    // The carrier this drops is the door's own doing: the return to the BBS
    // that follows must not be taken for a lost caller.
    ++dialing;
    set_dtr(0);
    wait_ticks(30);
    set_dtr(1);
  }
  door_exit(code);
}
