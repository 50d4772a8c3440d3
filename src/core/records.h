// The records every layer of the door reads: the caller and the line as the
// drop file gives them, and the port lines of the configuration file.
#pragma once

#include <cstdint>

#include "core/fixed_text.h"

struct CallerInfo {
  std::uint8_t local_mode;
  // Counts from zero: COM2: gives 1, and local mode leaves 0.
  std::int16_t port_index;
  std::uint16_t baud_rate;
  std::int16_t parity;
  std::int16_t node;
  std::uint16_t port_rate;
  std::uint8_t screen_on;
  std::uint8_t printer_on;
  std::uint8_t page_bell;
  std::uint8_t caller_alarm;
  FixedText<32> user_name;
  FixedText<32> first_name;
  FixedText<32> last_name;
  FixedText<30> location;
  FixedText<40> home_phone;
  FixedText<40> work_phone;
  FixedText<20> password;
  std::int16_t security_level;
  std::int32_t times_on;
  FixedText<16> last_call_date;
  std::int16_t minutes_left;
  std::uint8_t ansi_enabled;
  std::int16_t page_length;
  std::uint8_t expert_mode;
  FixedText<16> expiration_date;
  std::int32_t record_number;
  std::int32_t uploads;
  std::int32_t downloads;
  std::int32_t daily_k_total;
  std::int32_t daily_k_limit;
  FixedText<8> birth_date;
  FixedText<80> main_dir;
  FixedText<80> gen_dir;
  FixedText<40> sysop_name;
  FixedText<32> alias;
  FixedText<98> event_time;
  // Kept when the drop file ends before the optional line that gives a colour.
  std::int16_t default_color = 14;
  std::int16_t time_credit;
  FixedText<98> new_files_date;
  std::int16_t max_daily_files;
  std::int16_t files_today;
  std::int32_t k_uploaded;
  std::int32_t k_downloaded;
  std::int32_t doors_opened;
  std::int32_t messages_left;

  // Read from DOOR32.SYS rather than DOOR.SYS, with what it alone gives: how
  // the caller is connected (0 local, 1 serial, 2 telnet) and the handle of
  // that connection, the rate whole (the fields above hold 16 bits), the
  // BBS's name and version, and the terminal's emulation.
  std::uint8_t door32;
  std::int16_t comm_type;
  std::int32_t comm_handle;
  std::uint32_t line_rate;
  FixedText<64> bbs_id;
  std::int16_t emulation;
};

extern CallerInfo caller_info;

struct PortSettings {
  FixedText<49> drop_dir;
  FixedText<69> bbs_name;
  std::uint8_t pcboard_mode;
  std::int16_t irq;
  std::uint16_t base;
};

extern PortSettings port_settings;
