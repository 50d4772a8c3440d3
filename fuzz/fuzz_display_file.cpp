// Bytes as a display file: whatever it holds, the display ends. The first
// byte picks the caller's ANSI flag, the page length and the answers given at
// the prompts; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/install_handlers.h"
#include "door/door.h"
#include "door/dropfile.h"
#include "door/status.h"
#include "door/timelimit.h"
#include "pc/keyboard.h"
#include "pc/door_machine.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "sim/virtual_clock.h"
#include "scratch_dir.h"
#include "term/more.h"

namespace {

// Answers at the prompts: Y, N, C, R, Enter, the two stop keys and a blank.
constexpr std::uint16_t kAnswers[8] = {0x1559, 0x314E, 0x2E43, 0x1352,
                                       0x1C0D, 0x250B, 0x2D18, 0x3920};

std::uint8_t answer_pick;
unsigned answers_given;

struct World {
  sim::VirtualClock clk;
  pc::Machine m{clk};
  std::string dir = enter_scratch_dir("show");
  pc::Hook answers;
  World() {
    pc::bind_door_machine(m);
    // The display must end on its own, never by the door's time limits.
    m.set_exit_handler([](int) { __builtin_trap(); });
    // Whoever is at the console answers every prompt: a redisplay is asked
    // for a few times at most, then the file is let run to its end.
    answers = m.add_idle_hook([this] {
      pc::Keyboard& kb = m.keyboard();
      if (kb.size() != 0) return false;
      std::uint16_t key = kAnswers[(answer_pick + answers_given) % 8];
      if (answers_given >= 4) key = 0x2E43;
      ++answers_given;
      kb.push(key);
      return true;
    });
    install_door_handlers();
    saved_video_vector = pc::dos_get_vector(0x10);
    pc::dos_set_vector(0x10, video_guard);
  }
};

World& world() {
  static World w;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  const std::uint8_t mode = take_first(data, size);
  write_file(w.dir + "/WELCOME", data, size);

  caller_info.local_mode = 1;
  caller_info.ansi_enabled = 0;  // the plain file, never a stale WELCOMEG
  caller_info.minutes_left = 30000;
  caller_info.time_credit = 0;
  static constexpr std::int16_t kPages[4] = {0, 1, 3, 24};
  caller_info.page_length = kPages[mode & 3];
  start_time = pc::dos_calendar_seconds();
  last_input_time = start_time;
  answer_pick = static_cast<std::uint8_t>(mode >> 2);
  answers_given = 0;

  show_file("WELCOME");
  if (more_active) __builtin_trap();
  return 0;
}
