// The configuration file: port lines 1 to 5 and the application's lines 6 to 14.
#pragma once

#include <cstddef>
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

// The file's layout: fourteen reads in a fixed order, each of one kind, some
// followed by a skip of the rest of their line. The door's reader and the
// set-up check both work from this table.
enum class ConfigKind : std::uint8_t {
  word,         // blanks, tabs and line ends skipped, then up to the next of them
  decimal,      // the same skip, then an optionally signed decimal number
  hexadecimal,  // the same, in hexadecimal, with or without 0x
  whole_line,   // up to and including the line end, kept without it
};
// What a whole-line read, or a skip of the rest of a line, takes at most.
constexpr int kConfigLineRead = 98;
// What a word or number read takes at most: the blanks before the value, the
// value and the rest of a word longer than its field. Where that runs out the
// read ends, and the next read starts there; so a file of any size costs at
// most this much a read.
constexpr long kConfigReadMax = 64L * 1024;

// Where a read puts its value: a text cut to its field, a 16-bit number, or
// a flag raised when the number is not 0 (and cleared when it is, or when
// there is none).
struct ConfigField {
  char* text = nullptr;
  std::size_t capacity = 0;
  std::int16_t* number = nullptr;
  std::uint16_t* unsigned_number = nullptr;
  std::uint8_t* flag = nullptr;
};
template <std::size_t N>
constexpr ConfigField config_text(FixedText<N>& t) {
  return {.text = t.buf.data(), .capacity = N};
}
constexpr ConfigField config_number(std::int16_t& n) { return {.number = &n}; }
constexpr ConfigField config_number(std::uint16_t& n) { return {.unsigned_number = &n}; }
constexpr ConfigField config_flag(std::uint8_t& f) { return {.flag = &f}; }

struct ConfigRead {
  const char* name;  // the value as the set-up check names it
  ConfigKind kind;
  bool skips_rest;   // the rest of its line is passed over after the value
  ConfigField into;
};

// The reads by number, in file order; lines 1 to 5 are the port's, read
// before the door starts, 6 to 14 the application's.
enum ConfigReadNumber : int {
  kReadDropDir = 1,
  kReadBbsName,
  kReadPcboardMode,
  kReadIrq,
  kReadBase,
  kReadAccessMode,
  kReadPasskey,
  kReadDoorPassword,
  kReadMinLevel,
  kReadAccessList,
  kReadDialPrefix,
  kReadConnectDelay,
  kReadLocalArea,
  kReadDialAttempts,
};
constexpr int kConfigReads = kReadDialAttempts;
constexpr int kPortReads = kReadBase;

inline constexpr ConfigRead kConfigLayout[kConfigReads] = {
    {"drop-file folder", ConfigKind::word, true, config_text(port_settings.drop_dir)},
    {"BBS name", ConfigKind::whole_line, false, config_text(port_settings.bbs_name)},
    {"PCBoard mode", ConfigKind::decimal, true, config_flag(port_settings.pcboard_mode)},
    {"IRQ", ConfigKind::decimal, true, config_number(port_settings.irq)},
    {"base address", ConfigKind::hexadecimal, true, config_number(port_settings.base)},
    {"access mode", ConfigKind::decimal, false, config_number(callback_settings.access_mode)},
    {"passkey", ConfigKind::decimal, true, config_number(callback_settings.passkey)},
    {"door password", ConfigKind::whole_line, false, config_text(callback_settings.door_password)},
    {"lowest level", ConfigKind::decimal, true, config_number(callback_settings.min_level)},
    {"access list", ConfigKind::word, false, config_text(callback_settings.access_list)},
    {"dial prefix", ConfigKind::word, false, config_text(callback_settings.dial_prefix)},
    {"connect delay", ConfigKind::decimal, false, config_number(callback_settings.connect_delay)},
    {"local area code", ConfigKind::word, false, config_text(callback_settings.local_area)},
    {"dial count", ConfigKind::decimal, false, config_number(callback_settings.dial_attempts)},
};
// Read `read` (1 to 14).
constexpr const ConfigRead& config_read(int read) { return kConfigLayout[read - 1]; }

// Where each of the fourteen reads (1 to 14) met its value: the line (from
// 1; 0 when the file had ended) and whether it took one. A number read that
// meets a word of another kind notes that word's line and takes nothing.
struct ConfigTrace {
  int line[kConfigReads + 1];
  bool took[kConfigReads + 1];
};
// Filled by the reads below while set; null stops it.
void trace_config_reads(ConfigTrace* t);

// Lines 1 to 5. A file that cannot be opened or read ends the program with
// "Could Not Read" and 1, before anything is set up.
pc::DosFile* read_port_settings(const char* path);
// Lines 1 to 5 read the same way, for a look before the door's entry: the
// file closed again, nothing logged, and false (nothing ended) when it
// cannot be opened or read.
bool peek_port_settings(const char* path);
// Lines 6 to 14, once the door has started: a read error ends the run
// through door_exit (1).
void read_callback_settings(pc::DosFile* f);
