// The simulated world of a run: the devices plugged in for the options, and
// the people's keys.
#pragma once

#include <functional>
#include <string>

#include "harness/harness.h"

namespace harness::detail {

void setup_world(World& w, const Options& opt);
// Transcript entries from the world's devices (caller bytes and screen, modem commands).
void collect_world(World& w, const std::function<void(const std::string&, const std::string&)>& put);
void schedule_key(World& w, pc::Nanos t, std::uint16_t key);
void schedule_keys(World& w, pc::Nanos t, const std::string& text);
std::uint16_t key_for_char(unsigned char c);
void when_local_screen(World& w, const std::string& text, const std::string& keys);

}  // namespace harness::detail
