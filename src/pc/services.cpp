// The service functions of pc.h, apart from the DOS file services.
#include <ctime>

#include "pc/console.h"
#include "pc/door_machine.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace pc {
namespace {

// Every service call is an instruction boundary: pending interrupts are
// delivered before the call does its work.
Machine& machine_at_boundary() {
  Machine& m = door_machine();
  m.boundary();
  return m;
}

constexpr std::int64_t kDaySeconds = 86400;

// DOS reads the BIOS counter for the time; the midnight report moves its date on.
void dos_clock_sync(Machine& m) {
  m.sync_bios_day();
  // The flag is used up here, and a nonzero value moves the date by one day only.
  // bios_read_ticks() clears the same flag without touching dos_day, so a midnight it reports
  // first does not reach the DOS date.
  if (m.bios_data().midnight_flag) {
    m.bios_data().midnight_flag = 0;
    ++m.bios_data().dos_day;
  }
}

std::int64_t seconds_in_day(Machine& m) {
  const Nanos wall = m.wall_now();
  const Nanos day = kDaySeconds * kSecond;
  // The remainder takes the sign of wall, so a time before the epoch needs a day added: -1 s gives
  // 86399, not -1.
  Nanos in_day = wall % day;
  if (in_day < 0) in_day += day;
  return in_day / kSecond;
}

// DOS's calendar seconds, its date kept up by the counter's midnight report.
std::int64_t calendar_seconds(Machine& m) {
  dos_clock_sync(m);
  return m.bios_data().dos_day * kDaySeconds + seconds_in_day(m);
}

}  // namespace

std::uint8_t inp(std::uint16_t port) {
  Machine& m = machine_at_boundary();
  const std::uint8_t v = m.port_in(port);
  // A port that answers the same again counts as waiting; a changed value counts as work.
  if (m.port_read_unchanged(port, v)) m.note_empty_poll(); else m.note_activity();
  return v;
}

void outp(std::uint16_t port, std::uint8_t value) {
  Machine& m = machine_at_boundary();
  m.port_out(port, value);
  m.note_activity();
}

void disable() {
  Machine& m = machine_at_boundary();
  // The boundary comes first, so interrupts already pending are delivered before they are shut
  // off.
  m.set_interrupts_enabled(false);
}

// Unlike disable(), this runs no boundary before changing the flag.
void enable() { door_machine().set_interrupts_enabled(true); }

Isr dos_get_vector(std::uint8_t n) { return machine_at_boundary().vector(n); }

void dos_set_vector(std::uint8_t n, Isr handler) { machine_at_boundary().set_vector(n, handler); }

void int86(std::uint8_t n, Regs& r) { machine_at_boundary().call_interrupt(n, r); }

// Peeks only: the key stays queued for bios_read_key(). `key` may be null, and is left unwritten
// when the function returns false.
bool bios_key_ready(std::uint16_t* key) {
  Machine& m = machine_at_boundary();
  if (m.keyboard().empty()) {
    m.note_empty_poll();
    return false;
  }
  if (key) *key = m.keyboard().peek();
  return true;
}

std::uint16_t bios_read_key() {
  Machine& m = machine_at_boundary();
  // Blocked in the BIOS, the program sees nothing but the key.
  while (m.keyboard().empty()) {
    m.rest(kNever);
    m.boundary();
  }
  m.note_activity();
  return m.keyboard().pop();
}

std::uint32_t bios_read_ticks(bool* midnight) {
  Machine& m = machine_at_boundary();
  // A program that reads the counter may count its changes: it sees each one.
  m.end_rest();
  m.sync_bios_day();
  const std::uint32_t t = m.ticks_at(m.wall_now());
  if (midnight) *midnight = m.bios_data().midnight_flag != 0;
  m.bios_data().midnight_flag = 0;
  if (!m.bios_data().tick_read_moved(static_cast<std::uint16_t>(t))) m.note_empty_poll();
  return t;
}

void bios_set_midnight_flag(std::uint8_t value) { machine_at_boundary().bios_data().midnight_flag = value; }

std::uint8_t bios_midnight_flag() { return machine_at_boundary().bios_data().midnight_flag; }

void dos_direct_out(char c) {
  Machine& m = machine_at_boundary();
  m.console().put(static_cast<std::uint8_t>(c));
  m.note_activity();
}

void dos_stdout(const char* text) {
  Machine& m = machine_at_boundary();
  for (const char* p = text; *p; ++p) {
    // A bare line feed goes out as CR LF; text that already holds "\r\n" therefore sends CR twice.
    if (*p == '\n') m.console().put('\r');
    m.console().put(static_cast<std::uint8_t>(*p));
  }
  m.note_activity();
}

void dos_stderr(const char* line) {
  Machine& m = machine_at_boundary();
  m.note_activity();
  m.write_stderr(line);
}

DosTime dos_get_time() {
  Machine& m = machine_at_boundary();
  dos_clock_sync(m);
  m.note_empty_poll();
  const Nanos wall = m.wall_now();
  const std::int64_t s = seconds_in_day(m);
  Nanos frac = wall % kSecond;
  if (frac < 0) frac += kSecond;
  // Hundredths are cut, not rounded: 3725.678 s into the day gives 1:02:05.67.
  return {static_cast<std::uint8_t>(s / 3600), static_cast<std::uint8_t>(s / 60 % 60),
          static_cast<std::uint8_t>(s % 60), static_cast<std::uint8_t>(frac / (10 * kMillisecond))};
}

DosDate dos_get_date() {
  Machine& m = machine_at_boundary();
  dos_clock_sync(m);
  m.note_empty_poll();
  // The date comes from the dos_day counter, not the wall clock. Day 0 is 1 January 1970, and
  // gmtime_r keeps the host's time zone out of it.
  const std::time_t t = static_cast<std::time_t>(m.bios_data().dos_day * kDaySeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return {static_cast<std::uint16_t>(tm.tm_year + 1900), static_cast<std::uint8_t>(tm.tm_mon + 1),
          static_cast<std::uint8_t>(tm.tm_mday), static_cast<std::uint8_t>(tm.tm_wday)};
}

std::int32_t dos_calendar_seconds() {
  Machine& m = machine_at_boundary();
  m.note_empty_poll();
  return static_cast<std::int32_t>(calendar_seconds(m));
}

int dos_exec_shell(const char* command_line) {
  Machine& m = machine_at_boundary();
  m.note_activity();
  // Without a shell runner the call fails with -1 and runs nothing.
  if (!m.shell_runner()) return -1;
  return m.shell_runner()(command_line);
}

void note_input() { door_machine().note_activity(); }

std::int64_t machine_time() { return machine_at_boundary().now(); }

void idle_until(std::int64_t deadline) {
  Machine& m = machine_at_boundary();
  while (m.now() < deadline) {
    m.rest(deadline);
    m.boundary();
  }
}

void idle_hint(std::int32_t second) {
  Machine& m = machine_at_boundary();
  if (second == kNoDeadline) {
    m.rest_until(kNever);
    return;
  }
  // The calendar as DOS would read it now, its midnight report left for the program.
  BiosData& b = m.bios_data();
  const bool new_day = b.midnight_flag || m.day_now() > b.bios_day;
  const std::int64_t now_s = (b.dos_day + (new_day ? 1 : 0)) * kDaySeconds + seconds_in_day(m);
  if (second <= now_s) {
    m.end_rest();
    return;
  }
  // The calendar reads `second` from the start of that wall second on.
  Nanos into = m.wall_now() % kSecond;
  if (into < 0) into += kSecond;
  m.rest_until(m.now() - into + (second - now_s) * kSecond);
}

void dos_exit(int code) { door_machine().exit(code); }

}  // namespace pc
