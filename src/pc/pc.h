// The services of the PC, its BIOS and DOS, as the door reaches them. Every
// call is an instruction boundary: pending interrupts are delivered at its start
// while interrupts are enabled.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/regs.h"

namespace pc {

// --- CPU and ports
std::uint8_t inp(std::uint16_t port);
void outp(std::uint16_t port, std::uint8_t value);
void disable();  // CLI
void enable();   // STI

// --- interrupt vectors (DOS 35h/25h) and software interrupts
Isr dos_get_vector(std::uint8_t n);
void dos_set_vector(std::uint8_t n, Isr handler);
void int86(std::uint8_t n, Regs& r);

// --- keyboard BIOS (INT 16h): keys are scan code << 8 | character code
bool bios_key_ready(std::uint16_t* key = nullptr);  // 01h, leaves the key
std::uint16_t bios_read_key();                      // 00h, waits for a key

// --- BIOS time of day (INT 1Ah 00h): reading clears the midnight flag
std::uint32_t bios_read_ticks(bool* midnight);
// BIOS data byte at 0040:0070
void bios_set_midnight_flag(std::uint8_t value);
std::uint8_t bios_midnight_flag();

// --- DOS console
void dos_direct_out(char c);            // 21h/06h
void dos_stdout(const char* text);      // standard output, text mode (LF as CR LF)
// Standard error: one line for the operator, which the machine hands to
// where the operator reads it (never down the caller's line).
void dos_stderr(const char* line);

// --- DOS time and date (2Ch, 2Ah) and calendar seconds as the C library gives them
struct DosTime {
  std::uint8_t hour, minute, second, hundredths;
};
struct DosDate {
  std::uint16_t year;
  std::uint8_t month, day, weekday;
};
DosTime dos_get_time();
DosDate dos_get_date();
std::int32_t dos_calendar_seconds();

// --- DOS files
constexpr std::uint8_t kOpenReadDenyNone = 0x40;
constexpr int kDosFileNotFound = 2;
constexpr int kDosPathNotFound = 3;
constexpr int kDosTooManyFiles = 4;
constexpr int kDosAccessDenied = 5;
constexpr int kDosWriteFault = 29;
constexpr int kDosReadFault = 30;
// 3Dh: 0 and a handle, or a DOS error code.
int dos_open(const char* path, std::uint8_t mode, std::uint16_t* handle);
int dos_close(std::uint16_t handle);
// 5700h: when the file was last written, as DOS packs it: the date (year
// since 1980, month, day) and the time (hours, minutes, seconds in two-second
// steps). 0, or a DOS error code.
int dos_get_file_time(std::uint16_t handle, std::uint16_t* date, std::uint16_t* time);
// Whether a path names a regular file (after symlinks): one that can be
// opened, or that is refused only for its permissions.
bool dos_is_regular_file(const char* path);

// C-library file streams over DOS: "r", "w", "a" with "+" and "t" or "b",
// and "x" with "w" for a file that must not exist yet (nor be a symlink).
// Text mode reads CR LF as LF and stops at Ctrl-Z, and writes LF as CR LF.
// Only regular files open: folders, FIFOs and devices are access denied.
struct DosFile;
DosFile* dos_fopen(const char* path, const char* mode);
int dos_fclose(DosFile* f);
int dos_fgetc(DosFile* f);  // byte, or -1 at the end or after a read error
int dos_ungetc(int c, DosFile* f);
char* dos_fgets(char* buf, int size, DosFile* f);
int dos_fputs(const char* s, DosFile* f);
int dos_feof(DosFile* f);
// 1 once a read or write of the stream failed (the end of the file is no
// failure), until dos_rewind; the DOS files keep why. A failed read stays
// failed: later reads give -1 at once, as at the end.
int dos_ferror(DosFile* f);
void dos_rewind(DosFile* f);
// 0 when the stream got a buffer of that size, nonzero when none could be had.
int dos_setvbuf(DosFile* f, std::size_t size);

// --- current drive (0 = A) and directory (47h: without drive and leading backslash)
int dos_get_drive();
void dos_set_drive(int drive);
// 0 and the directory of the current drive, or -1 when it does not fit `size`.
int dos_get_cwd(char* buf, std::size_t size);
int dos_chdir(const char* path);

// --- the command interpreter (COMSPEC /c command); -1 when it cannot start
int dos_exec_shell(const char* command_line);

// --- the machine's idle rule
// The machine's own clock, in nanoseconds since it started, and the idle
// call: the program has nothing to do before `deadline` on that clock, and
// the machine idles until then (devices and the host heard meanwhile), as a
// DOS program gives its time slices away while it waits.
std::int64_t machine_time();
void idle_until(std::int64_t deadline);
// The program polls for input and, input aside, nothing it shows or decides
// changes before the calendar (dos_calendar_seconds) reaches `second`: the
// machine may sleep until then instead of waking at every tick, as a DOS
// program that gives its time slices away says when it wants them back.
// Given again at each poll that finds nothing; a byte moved, a key taken or
// a read of the tick counter takes it back. kNoDeadline: input alone.
constexpr std::int32_t kNoDeadline = INT32_MAX;
void idle_hint(std::int32_t second);
// The program took a byte from an input buffer of its own, memory the machine
// does not watch: that poll found input, whatever the program does with it.
void note_input();

// --- program end (4Ch): the exit status is the code's low byte
[[noreturn]] void dos_exit(int code);

}  // namespace pc
