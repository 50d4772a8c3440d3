// The configuration file: port lines 1 to 5 and the application's lines 6 to 14.
#pragma once

#include <cstdint>

#include "core/fixed_text.h"
#include "core/records.h"
#include "pc/pc.h"

struct CallbackSettings {
  std::int16_t access_mode;
  std::int16_t passkey;
  FixedText<97> door_password;
  std::int16_t min_level;
  FixedText<19> access_list;
  FixedText<24> dial_prefix;
  std::int16_t connect_delay;
  FixedText<15> local_area;
  std::int16_t dial_attempts;
};

extern CallbackSettings callback_settings;

// Where each of the fourteen reads (1 to 14) met its value: the line (from
// 1; 0 when the file had ended) and whether it took one. A number read that
// meets a word of another kind notes that word's line and takes nothing.
struct ConfigTrace {
  int line[15];
  bool took[15];
};
// Filled by the reads below while set; null stops it.
void trace_config_reads(ConfigTrace* t);

pc::DosFile* read_port_settings(const char* path);
void read_callback_settings(pc::DosFile* f);
