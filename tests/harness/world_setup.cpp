#include "harness/world_setup.h"

#include <deque>
#include <memory>
#include <vector>

#include "pc/keyboard.h"
#include "pc/video.h"

namespace harness::detail {
namespace {

struct Keys {
  std::deque<std::uint16_t> pending;  // keys waiting for room in the BIOS buffer
  std::vector<std::unique_ptr<pc::Timer>> timers;
  struct ScreenStep {
    std::string text;
    std::string keys;
  };
  std::deque<ScreenStep> steps;
};

Keys& keys() {
  static Keys k;
  return k;
}

bool local_screen_shows(const std::string& text) {
  const pc::Video& v = pc::Machine::current().video();
  for (int r = 0; r < 23; ++r)
    if (v.row_text(r).find(text) != std::string::npos) return true;
  return false;
}

// Feed held keys as the buffer frees; run the first pending screen step.
bool keys_idle_hook() {
  Keys& k = keys();
  pc::Keyboard& kb = pc::Machine::current().keyboard();
  bool acted = false;
  while (!k.pending.empty() && kb.size() < pc::Keyboard::kCapacity) {
    kb.push(k.pending.front());
    k.pending.pop_front();
    acted = true;
  }
  if (!k.steps.empty() && k.pending.empty() && local_screen_shows(k.steps.front().text)) {
    for (unsigned char c : k.steps.front().keys) k.pending.push_back(key_for_char(c));
    k.steps.pop_front();
    acted = true;
  }
  return acted;
}

}  // namespace

std::uint16_t key_for_char(unsigned char c) {
  static const char* rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
  static const int first[] = {0x02, 0x10, 0x1E, 0x2B};
  std::uint8_t scan = 0;
  if (c == '\r') scan = 0x1C;
  else if (c == 8) scan = 0x0E;
  else if (c == 27) scan = 0x01;
  else if (c == ' ') scan = 0x39;
  else if (c == '\t') scan = 0x0F;
  else {
    const unsigned char lc = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
    for (int r = 0; r < 4 && !scan; ++r)
      for (int i = 0; rows[r][i]; ++i)
        if (static_cast<unsigned char>(rows[r][i]) == lc) scan = static_cast<std::uint8_t>(first[r] + i);
  }
  return static_cast<std::uint16_t>(scan << 8 | c);
}

void setup_world(World& w, const Options&) {
  w.machine.add_idle_hook(keys_idle_hook);
}

void collect_world(World&, const std::function<void(const std::string&, const std::string&)>&) {}

void schedule_key(World& w, pc::Nanos t, std::uint16_t key) {
  auto timer = std::make_unique<pc::Timer>(w.machine, [key] { keys().pending.push_back(key); });
  timer->arm(t);
  keys().timers.push_back(std::move(timer));
}

void when_local_screen(World&, const std::string& text, const std::string& k) {
  keys().steps.push_back({text, k});
}

}  // namespace harness::detail
