// The sysop's Linux terminal as the PC's screen and keyboard: the display of
// the video buffer, raw mode, and the way back on every way out.
#pragma once

#include <termios.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "host/key_decoder.h"
#include "pc/machine.h"
#include "pc/video.h"

namespace host {

// Whether standard input is a terminal. Without one there is no local display
// and no local keyboard: the door runs headless.
bool stdin_is_terminal();

// A terminal's mode, saved once and put back by restore(). make_raw() turns
// off echo, line editing, signals from keys (Ctrl-C and Ctrl-Break are keys)
// and flow control; output processing stays as it was.
class TtyMode {
 public:
  bool save(int fd);
  bool make_raw();
  void restore();
  bool saved() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const termios& original() const { return saved_; }

 private:
  int fd_ = -1;
  termios saved_{};
  bool raw_ = false;
};

// Shows the 80x25 cells on a terminal through its terminfo entry, sending
// only the cells that changed since the last frame. CP437 becomes UTF-8
// (ASCII stand-ins when the locale is not UTF-8); the 16 PC colours are the
// terminal's bright colours when it has 16, else bold on the 8; blink is
// blink.
//
// The 80x25 screen sits in the terminal's bottom left corner, so that the
// status rows are always its bottom two rows: on a terminal of fewer rows the
// text area gives up the rows furthest from the cursor (the cursor's row is
// always shown), a taller one has blank rows above it. A terminal narrower
// than 80 columns shows a notice instead, which says too that keys typed
// meanwhile are dropped: they would act on a screen nobody sees. The size is
// read again at every frame, so a resize takes effect at the next one.
//
// At the end the terminal leaves its alternate screen, and the last text
// area is written on the normal screen below what was there, so that the
// sysop can still read it; the cursor ends at the start of the line after it.
// A terminal without an alternate screen keeps the last frame, and the
// cursor goes to the line below it.
class TerminalDisplay : public pc::Display {
 public:
  // `term` names the terminfo entry; null means $TERM (then "ansi" when that
  // is unknown). The descriptor stays the caller's. The machine's speaker
  // tones ring the terminal's bell.
  TerminalDisplay(pc::Machine& m, int out_fd, const char* term = nullptr);
  ~TerminalDisplay() override;
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  // False when the terminal cannot address its cursor: no display then.
  bool ok() const { return ok_; }
  // Switches to the alternate screen and clears it (first present does it too).
  void start();
  void present(const pc::Video& video, bool idle) override;
  // Leaves the alternate screen with attributes reset and the cursor shown,
  // then writes the last text area. Idempotent; nothing is drawn after it.
  void restore() override;
  bool restored() const { return restored_; }
  // After a stop: the screen taken again and drawn whole at the next frame
  // (after restore(), as at start()).
  void resume();

  // What restore() writes before the last text area, for the crash handlers.
  std::string reset_string() const;
  // Sizes come from the terminal (TIOCGWINSZ at every frame); set_size is for
  // a descriptor that has none.
  void set_size(int rows, int cols);
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  bool utf8() const { return utf8_; }
  void set_utf8(bool on) { utf8_ = on; }
  // Whether keys typed now go nowhere: the terminal, asked now, is too
  // narrow for the screen and shows the notice instead.
  bool keys_are_dropped();

 private:
  struct Caps {
    std::string cup, clear, sgr0, setaf, setab, setf, setb, bold, blink, rev, civis, cnorm;
    std::string smcup, rmcup, bel;
    int colors = 0;
    bool am = false, xenl = false;
  };
  void load_caps();
  void query_size();
  bool read_window_size();
  static constexpr int kTextRows = pc::Video::kRows - 2;
  int first_text_row(const pc::Video& video) const;
  void draw_cells(const pc::Video& video);
  void draw_narrow_notice();
  void emit_last_text_area();
  bool alt_screen() const { return !caps_.smcup.empty() && !caps_.rmcup.empty(); }
  void emit(const std::string& s) { out_ += s; }
  void goto_cell(int row, int col);
  void set_attr(std::uint8_t attr);
  void put_glyph(std::uint8_t ch);
  void set_cursor_visible(bool on);
  bool flush(bool wait);
  void watch_output();

  pc::Machine& m_;
  int fd_;
  void* terminfo_ = nullptr;  // our terminfo entry (TERMINAL), freed with us
  bool ok_ = false;
  bool started_ = false;
  bool restored_ = false;
  bool utf8_ = true;
  Caps caps_;
  int rows_ = 25;
  int cols_ = 80;

  // What the terminal shows now; `valid_` false forces a full redraw.
  std::array<pc::Cell, pc::Video::kCols * pc::Video::kRows> shown_{};
  // The cells of the last frame, written out again at the end.
  std::array<pc::Cell, pc::Video::kCols * pc::Video::kRows> last_{};
  std::uint64_t last_generation_ = 0;
  bool have_last_ = false;
  bool valid_ = false;
  std::uint64_t generation_ = 0;
  bool drawn_once_ = false;
  int cur_row_ = -1;  // terminal cursor, -1 when unknown
  int cur_col_ = -1;
  int attr_ = -1;  // attribute in effect, -1 when unknown
  int cursor_visible_ = -1;
  int shown_cursor_row_ = -1, shown_cursor_col_ = -1;
  bool shown_cursor_hidden_ = false;
  unsigned bells_ = 0;
  std::size_t tones_ = 0;

  std::string out_;  // bytes not yet taken by the terminal
  int output_watch_ = 0;  // the host poll's id for out_, once there was a backlog
};

// Reads the sysop's keys from a terminal descriptor into the BIOS keyboard
// buffer. Keys the buffer cannot take yet (it holds 15; a paste brings more)
// wait here, and the descriptor is not read until they are in, so the rest
// waits in the terminal's own buffer. The descriptor is read while it is a
// terminal that sends keys: at its end, or when it sends nothing but NUL
// bytes, it is dropped for good (no local console).
class TerminalKeys {
 public:
  TerminalKeys(pc::Machine& m, int fd);
  ~TerminalKeys();
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;

  bool active() const { return host_id_ != 0; }
  // Keys read but not yet in the BIOS buffer.
  std::size_t waiting() const { return waiting_.size(); }
  KeyDecoder& decoder() { return decoder_; }
  // Keys are read and decoded but dropped while `when` says so.
  void drop_keys_while(std::function<bool()> when) { drop_keys_ = std::move(when); }
  // The bytes of one read, as if they came from the descriptor.
  void take(const std::uint8_t* p, std::size_t n);

  static constexpr std::size_t kNulLimit = 64;

 private:
  void on_ready(short revents);
  bool on_idle();
  void push(const KeyBatch& keys);
  bool feed_keyboard();
  void stop();
  void rearm();

  pc::Machine& m_;
  int fd_;
  int host_id_ = 0;
  KeyDecoder decoder_;
  pc::Timer esc_timer_;
  std::size_t nul_run_ = 0;
  std::deque<PcKey> waiting_;
  std::function<bool()> drop_keys_;
  pc::Hook idle_hook_;
};

// What main creates for a local console: raw mode on standard input, the
// display on the controlling terminal, the key reader, the signal handlers
// and the exit hook that puts everything back.
class Terminal {
 public:
  explicit Terminal(pc::Machine& m);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // False when standard input is not a terminal (nothing was changed).
  bool ok() const { return mode_.saved(); }
  TerminalDisplay* display() { return display_ && display_->ok() ? display_.get() : nullptr; }
  TerminalKeys* keys() { return keys_.get(); }
  // Puts the terminal back as it was. Idempotent.
  void restore();

 private:
  // Around a stop of the program (SIGTSTP, SIGCONT).
  void suspend();
  void resume();

  pc::Machine& m_;
  int tty_fd_ = -1;
  TtyMode mode_;
  std::unique_ptr<TerminalDisplay> display_;
  std::unique_ptr<TerminalKeys> keys_;
  int signal_id_ = 0;
  pc::Hook exit_hook_;
};

}  // namespace host
