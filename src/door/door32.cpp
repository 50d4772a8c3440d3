#include "door/door32.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "door/dropfile.h"
#include "door/outcome.h"
#include "pc/pc.h"
#include "pc/run_log.h"

namespace {

constexpr std::size_t kNumberMax = 24;
constexpr std::size_t kFaultMax = 120;

char fault[kFaultMax];
TimeLeftUnit time_unit = TimeLeftUnit::automatic;
bool local_handle_caller;

enum class LineRead : std::uint8_t { got, end_of_file, too_long };

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One line without its end, at most cap - 1 characters kept and the rest
// passed over, never more than kDoor32LineMax read. The last line may lack
// its end.
LineRead read_line(pc::DosFile* f, char* out, std::size_t cap) {
  std::size_t kept = 0;
  int taken = 0;
  out[0] = 0;
  for (;;) {
    const int c = pc::dos_fgetc(f);
    if (c < 0) {
      if (taken == 0) return LineRead::end_of_file;
      break;
    }
    if (++taken > kDoor32LineMax) return LineRead::too_long;
    if (c == '\n') break;
    if (kept + 1 < cap) out[kept++] = static_cast<char>(c);
  }
  // A CR the text mode left (CR CR LF) is no part of the value.
  while (kept > 0 && out[kept - 1] == '\r') --kept;
  out[kept] = 0;
  return LineRead::got;
}

const char* skip_blanks(const char* s) {
  while (is_blank(*s)) ++s;
  return s;
}

// The decimal number at the start of s (blanks before it skipped): an
// optional sign and digits, held to the range of T. False when there are no
// digits; `whole` says whether only blanks follow them.
template <typename T>
bool parse_number(const char* s, T& value, bool* whole = nullptr) {
  s = skip_blanks(s);
  bool negative = false;
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  if (*s < '0' || *s > '9') return false;
  long long v = 0;
  constexpr long long kCap = 1LL << 40;  // far past any field, short of overflow
  for (; *s >= '0' && *s <= '9'; ++s)
    if (v < kCap) v = v * 10 + (*s - '0');
  if (negative) v = -v;
  constexpr long long lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  value = static_cast<T>(v < lo ? lo : v > hi ? hi : v);
  if (whole) *whole = *skip_blanks(s) == 0;
  return true;
}

void set_fault(const char* text, const char* value = nullptr) {
  if (!value) {
    std::snprintf(fault, sizeof fault, "%s", text);
    return;
  }
  // The value as read, cut and with anything unprintable shown as '?'.
  char shown[33];
  std::size_t n = 0;
  for (; value[n] && n + 1 < sizeof shown; ++n)
    shown[n] = value[n] >= 0x20 && value[n] < 0x7F ? value[n] : '?';
  shown[n] = 0;
  std::snprintf(fault, sizeof fault, "%s: '%s'", text, shown);
}

std::int16_t minutes_from(std::int32_t value, TimeLeftUnit unit) {
  const bool seconds = unit == TimeLeftUnit::seconds ||
                       (unit == TimeLeftUnit::automatic && value > kTimeLeftMinutesMax);
  const std::int32_t minutes = seconds ? value / 60 : value;
  return static_cast<std::int16_t>(minutes > 32767 ? 32767 : minutes < -32768 ? -32768 : minutes);
}

// Lines 2 to 11. False when a line has no end within the bound.
bool read_rest(pc::DosFile* f, TimeLeftUnit unit) {
  CallerInfo& ci = caller_info;
  char buf[kNumberMax];
  int line = 2;
  const auto next = [&](char* out, std::size_t cap) {
    const LineRead r = read_line(f, out, cap);
    if (r == LineRead::too_long) {
      char what[48];
      std::snprintf(what, sizeof what, "line %d is longer than %d characters", line, kDoor32LineMax);
      set_fault(what);
    }
    ++line;
    return r;
  };
  const auto number = [&](auto& field) {
    const LineRead r = next(buf, sizeof buf);
    if (r == LineRead::got) parse_number(buf, field);
    return r;
  };
  const auto text = [&](auto& field) {
    char t[kDoor32LineMax];
    const LineRead r = next(t, field.capacity + 1);
    if (r == LineRead::got) field.assign(t);
    return r;
  };

  LineRead r = number(ci.comm_handle);
  if (r == LineRead::got) {
    std::uint32_t rate = 0;
    r = next(buf, sizeof buf);
    if (r == LineRead::got && parse_number(buf, rate)) {
      ci.line_rate = rate;
      ci.baud_rate = static_cast<std::uint16_t>(rate > 0xFFFF ? 0xFFFF : rate);
      ci.port_rate = static_cast<std::uint16_t>(rate > 0xFFFF ? 0 : rate);
    }
  }
  if (r == LineRead::got) r = text(ci.bbs_id);
  if (r == LineRead::got) r = number(ci.record_number);
  if (r == LineRead::got) {
    r = text(ci.user_name);
    split_user_name();
  }
  if (r == LineRead::got) r = text(ci.alias);
  if (r == LineRead::got) r = number(ci.security_level);
  if (r == LineRead::got) {
    std::int32_t left = 0;
    r = next(buf, sizeof buf);
    if (r == LineRead::got && parse_number(buf, left)) ci.minutes_left = minutes_from(left, unit);
  }
  if (r == LineRead::got) {
    r = number(ci.emulation);
    ci.ansi_enabled = ci.emulation >= 1 && ci.emulation <= 4;
  }
  if (r == LineRead::got) r = number(ci.node);
  return r != LineRead::too_long;
}

bool open_stamp(const char* path, std::uint32_t* stamp) {
  std::uint16_t h = 0, date = 0, time = 0;
  if (pc::dos_open(path, pc::kOpenReadDenyNone, &h) != 0) return false;
  const bool got = pc::dos_get_file_time(h, &date, &time) == 0;
  pc::dos_close(h);
  *stamp = static_cast<std::uint32_t>(date) << 16 | time;
  return got;
}

void drop_path(char* out, std::size_t size, DropFileKind kind) {
  std::snprintf(out, size, "%s\\%s", port_settings.drop_dir.c_str(), drop_file_name(kind));
}

constexpr std::size_t kPathMax = decltype(port_settings.drop_dir)::capacity + 16;

}  // namespace

void set_door32_rules(TimeLeftUnit unit, bool local_handle_is_caller) {
  time_unit = unit;
  local_handle_caller = local_handle_is_caller;
}

TimeLeftUnit door32_time_unit() { return time_unit; }

const char* drop_file_name(DropFileKind kind) {
  return kind == DropFileKind::door32_sys ? "DOOR32.SYS" : "DOOR.SYS";
}

DropFileKind choose_drop_file() {
  char sys[kPathMax], sys32[kPathMax];
  drop_path(sys, sizeof sys, DropFileKind::door_sys);
  drop_path(sys32, sizeof sys32, DropFileKind::door32_sys);
  if (file_missing(sys32)) return DropFileKind::door_sys;
  if (file_missing(sys)) return DropFileKind::door32_sys;
  std::uint32_t when = 0, when32 = 0;
  if (!open_stamp(sys32, &when32)) return DropFileKind::door32_sys;
  if (!open_stamp(sys, &when)) return DropFileKind::door_sys;
  return when > when32 ? DropFileKind::door_sys : DropFileKind::door32_sys;
}

int read_door32_file(TimeLeftUnit unit) {
  drop_file_read = 0;
  CallerInfo& ci = caller_info;
  fault[0] = 0;
  ci.user_name.clear();
  ci.location.clear();
  ci.password.clear();
  ci.alias.clear();

  char path[kPathMax];
  drop_path(path, sizeof path, DropFileKind::door32_sys);
  pc::DosFile* f = pc::dos_fopen(path, "rt");
  if (!f) {
    log_file_outcome(Outcome::error, "cannot read the drop file", path);
    return 1;
  }
  char buf[kNumberMax];
  std::int16_t type = -1;
  bool whole = false;
  const LineRead first = read_line(f, buf, sizeof buf);
  bool ok = true;
  if (first == LineRead::end_of_file) {
    set_fault("the file is empty");
    ok = false;
  } else if (first == LineRead::too_long) {
    char what[48];
    std::snprintf(what, sizeof what, "line 1 is longer than %d characters", kDoor32LineMax);
    set_fault(what);
    ok = false;
  } else if (!parse_number(buf, type, &whole) || !whole || type < kCommLocal || type > kCommTelnet) {
    set_fault("line 1 is no comm type (0 local, 1 serial, 2 telnet)", buf);
    ok = false;
  }
  if (ok) {
    ci.door32 = 1;
    ci.comm_type = type;
    ci.local_mode = type == kCommLocal;
    ci.port_index = 0;
    ci.page_length = 24;
    ok = read_rest(f, unit);
    // Standard input is the caller's where the sysop says so: the local
    // console's keys are never handed to a caller.
    if (type == kCommLocal && local_handle_caller && ci.comm_handle <= 0) ci.local_mode = 0;
  }
  // A read that failed looked like the end of the file to the reads.
  if (pc::dos_ferror(f)) {
    log_file_outcome(Outcome::error, "cannot read the drop file", path);
    pc::dos_fclose(f);
    return 1;
  }
  pc::dos_fclose(f);
  if (!ok) {
    char why[kPathMax + kFaultMax + 4];
    std::snprintf(why, sizeof why, "%s: %s", path, fault);
    log_outcome(Outcome::error, why);
    return 2;
  }
  pc::log_node(ci.node);
  drop_file_read = 1;
  return 0;
}

const char* door32_fault() { return fault; }

int door32_caller_descriptor(const CallerInfo& ci) {
  if (!ci.door32) return -1;
  if (ci.comm_type == kCommLocal && !ci.local_mode && ci.comm_handle <= 0) return 0;
  if (ci.comm_type != kCommTelnet) return -1;
  return ci.comm_handle > 0 ? static_cast<int>(ci.comm_handle) : 0;
}

Door32Connection peek_door32_connection() {
  Door32Connection c;
  char path[kPathMax];
  drop_path(path, sizeof path, DropFileKind::door32_sys);
  pc::DosFile* f = pc::dos_fopen(path, "rt");
  if (!f) return c;
  char buf[kNumberMax];
  std::int16_t type = -1;
  bool whole = false;
  if (read_line(f, buf, sizeof buf) == LineRead::got && parse_number(buf, type, &whole) && whole &&
      type >= kCommLocal && type <= kCommTelnet) {
    c.read = true;
    c.comm_type = type;
    if (read_line(f, buf, sizeof buf) == LineRead::got) parse_number(buf, c.handle);
  }
  pc::dos_fclose(f);
  return c;
}
