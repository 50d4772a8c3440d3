// DOOR32.SYS, the drop file of BBSes whose callers come in by telnet, and
// which of the two drop files in the drop-file folder the door reads.
#pragma once

#include <cstdint>

#include "core/records.h"

enum class DropFileKind : std::uint8_t { door_sys, door32_sys };

// "DOOR.SYS" or "DOOR32.SYS".
const char* drop_file_name(DropFileKind kind);

// The drop file to read from the drop-file folder (`drop_dir`), names looked
// up without regard to case. With only one of them there, that one. With
// both, the one written last: a BBS that writes only one kind may leave an
// old file of the other behind. Written within the same two seconds (a BBS
// that writes both for the caller), DOOR32.SYS, which alone names the
// caller's connection. One of the two that is there but cannot be opened is
// chosen, so that the door says why it cannot be read. With neither,
// DOOR.SYS, the file the door has always asked for.
DropFileKind choose_drop_file();

// DOOR32.SYS's comm types (line 1).
constexpr std::int16_t kCommLocal = 0;
constexpr std::int16_t kCommSerial = 1;
constexpr std::int16_t kCommTelnet = 2;

// How line 9, the time left, is read. Minutes by the file's own rule; one
// BBS writes seconds. Automatic takes a value above a day's minutes as
// seconds: no BBS gives a caller more than a day, and seconds are above it
// for any call of more than 24 minutes.
enum class TimeLeftUnit : std::uint8_t { automatic, minutes, seconds };
constexpr std::int32_t kTimeLeftMinutesMax = 1440;

// The longest line read, its line end included. A line is kept up to its
// field's length and the rest passed over within this bound; a line that
// goes on past it is no line of a drop file, and nothing after it is read.
constexpr int kDoor32LineMax = 1024;

// What the wiring tells the door of the BBS's hand-over, before door
// start: how line 9 is read, and whether comm type 0 with a handle of 0 or
// -1 is the caller on standard input (COM1) rather than local mode: the
// sysop named the caller's line, or said the BBS passes the caller there.
// Without a call: automatic, and local mode as the file says.
void set_door32_rules(TimeLeftUnit unit, bool local_handle_is_caller);
TimeLeftUnit door32_time_unit();

// Reads DOOR32.SYS from `drop_dir` into `caller_info`: 0 when it was read,
// 1 when it cannot be opened or a read of it fails, 2 when it is not a
// DOOR32.SYS (no comm type on line 1, or a line without end;
// door32_fault() says which). The eleven
// lines: comm type, handle, rate, BBS name and version, user record, real
// name, alias, security level, time left, emulation, node. A file that ends
// early leaves the later fields at their start values. Where DOOR.SYS has
// the same field, it is filled as DOOR.SYS fills it: the real name is
// `user_name` (split into first and last name), the alias `alias`, and a
// rate is cut to the 16 bits of `baud_rate` (`line_rate` holds it whole;
// `port_rate` takes it only when it fits, else the UART keeps its rate).
// Comm type 0 is local mode (unless the rules above make a handle of 0 or
// -1 the caller on COM1); 1 and 2 are the caller on COM1. An emulation of
// 1 to 4 (ANSI, Avatar, RIP, the most the terminal has) takes ANSI colour.
// DOOR32.SYS has no page length: a terminal's 24 lines are taken.
int read_door32_file(TimeLeftUnit unit = TimeLeftUnit::automatic);

// Why read_door32_file() returned 2, in words; empty otherwise.
const char* door32_fault();

// The descriptor the caller is on when DOOR32.SYS names a telnet
// connection: its handle, or standard input for a handle of -1 or 0 (the
// BBS passes the caller there); standard input too for comm type 0 taken as
// the caller. -1 for any other comm type.
int door32_caller_descriptor(const CallerInfo& ci);

// How the BBS hands the caller over, from DOOR32.SYS's first two lines,
// read before the door starts (the wiring must know whether the caller is
// on standard input before anything is drawn). Nothing is logged and
// caller_info is left alone; `read` is false when the file is not there or
// its first line is no comm type.
struct Door32Connection {
  bool read = false;
  std::int16_t comm_type = -1;
  std::int32_t handle = 0;
};
Door32Connection peek_door32_connection();
