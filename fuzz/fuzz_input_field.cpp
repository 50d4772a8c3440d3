// Key sequences into a masked field of any mask and width: nothing is stored
// outside the field, and the call ends once Enter comes.
//
// Input: width, flags, validator position, mask length, the mask, the
// buffer's text, then the keys (one byte each; 0xF0 and up are extended keys).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "app/install_handlers.h"
#include "door/door.h"
#include "door/dropfile.h"
#include "door/status.h"
#include "pc/keyboard.h"
#include "pc/door_machine.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "sim/virtual_clock.h"
#include "term/field.h"

namespace {

constexpr std::size_t kGuard = 16;
constexpr char kGuardByte = '\xA5';

std::deque<std::uint16_t> keys;

// Extended keys that act without ending the door or starting the shell or chat.
constexpr std::uint8_t kSafeScans[16] = {0x47, 0x4F, 0x51, 0x48, 0x50, 0x52, 0x53, 0x3B,
                                         0x3C, 0x3D, 0x3E, 0x40, 0x41, 0x67, 0x4B, 0x4D};

constexpr char kMaskAlphabet[] = "#9AaXx()-/ .:";

pc::Machine& machine() {
  static sim::VirtualClock clk;
  static pc::Machine m(clk);
  static pc::Hook typist;
  static bool ready = false;
  if (!ready) {
    ready = true;
    pc::bind_door_machine(m);
    // The door must never end inside a field here.
    m.set_exit_handler([](int) { __builtin_trap(); });
    typist = m.add_idle_hook([] {
      pc::Keyboard& kb = m.keyboard();
      bool acted = false;
      while (!keys.empty() && kb.size() < pc::Keyboard::kCapacity) {
        kb.push(keys.front());
        keys.pop_front();
        acted = true;
      }
      return acted;
    });
    install_door_handlers();
    saved_video_vector = pc::dos_get_vector(0x10);
    pc::dos_set_vector(0x10, video_guard);
  }
  return m;
}

int validator_calls;
std::int16_t validator_position;
std::int16_t refuse_at(const char*) {
  ++validator_calls;
  return validator_position;
}
std::int16_t refuse_once(const char*) {
  return validator_calls++ == 0 ? validator_position : 0;
}

struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t take() {
    if (!n) return 0;
    --n;
    return *p++;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pc::Machine& m = machine();
  Reader in{data, size};

  const std::size_t width = in.take() % 100;
  const std::uint8_t flags = in.take();
  validator_position = static_cast<std::int8_t>(in.take());
  const std::size_t mask_len = in.take() % 100;

  std::vector<char> mask(mask_len + 1, 0);
  for (std::size_t i = 0; i < mask_len; ++i) {
    const std::uint8_t b = in.take();
    mask[i] = b < 0xE0 ? kMaskAlphabet[b % (sizeof kMaskAlphabet - 1)]
                       : static_cast<char>((b & 0x7F) | 1);
  }

  std::vector<char> area(kGuard + width + 1 + kGuard, kGuardByte);
  char* buffer = area.data() + kGuard;
  for (std::size_t i = 0; i < width; ++i) buffer[i] = static_cast<char>(32 + in.take() % 95);
  buffer[width] = 0;
  const std::vector<char> before(area);

  keys.clear();
  while (in.n) {
    const std::uint8_t b = in.take();
    if (b >= 0xF0) {
      keys.push_back(static_cast<std::uint16_t>(kSafeScans[b - 0xF0] << 8));
    } else {
      keys.push_back(static_cast<std::uint16_t>(0x1E00 | b));
    }
  }
  // Enough Enters to see off a validator that refuses every time.
  for (int i = 0; i < 6; ++i) keys.push_back(0x1C0D);

  caller_info.local_mode = 1;
  caller_info.ansi_enabled = (flags & 0x80) ? 1 : 0;
  caller_info.minutes_left = 30000;
  caller_info.time_credit = 0;
  caller_info.page_length = 0;
  start_time = pc::dos_calendar_seconds();
  hide_input = (flags & 0x02) ? 1 : 0;
  validator_calls = 0;

  FieldValidator validator = nullptr;
  switch ((flags >> 4) & 3) {
    case 1:
      validator = refuse_at;
      break;
    case 2:
      validator = refuse_once;
      break;
    default:
      break;
  }
  const bool with_mask = !(flags & 0x08);
  const std::uint8_t strip = flags & 0x01;
  const std::int16_t result =
      input_field(buffer, with_mask ? mask.data() : nullptr, strip, validator, (flags >> 2) & 1);

  // The field: as wide as both the text and the mask (or its template) reach.
  const std::size_t field = with_mask ? std::min(width, mask_len) : std::min<std::size_t>(width, 249);
  if (result < -1 || result > static_cast<std::int16_t>(field)) __builtin_trap();
  if (validator == refuse_at && validator_position != 0 && result != -1) __builtin_trap();
  for (std::size_t i = 0; i < area.size(); ++i) {
    const std::size_t pos = i - kGuard;  // wraps for the guard in front
    if (i >= kGuard && pos < field) continue;
    // Stripping hands back a shorter text: its terminator may end the field.
    if (strip && i >= kGuard && pos == field && area[i] == 0) continue;
    if (area[i] != before[i]) __builtin_trap();
  }

  // Nothing left over for the next input.
  keys.clear();
  while (pc::bios_key_ready()) (void)pc::bios_read_key();
  (void)m;
  return 0;
}
