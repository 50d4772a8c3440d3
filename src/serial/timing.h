// Tick waits and the PC speaker.
#pragma once

#include <cstdint>

void wait_ticks(std::int16_t ticks);
void set_tone_frequency(std::uint16_t frequency);
void play_tone(std::uint16_t frequency, std::int16_t ticks);
void two_tone_beep();
