#include "host/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "host/host_poll.h"
#include "pc/cp437.h"
#include "host/signals.h"
#include "pc/keyboard.h"
#include "pc/pit.h"

// terminfo's header defines a macro for every capability name: keep it last.
#include <term.h>

namespace host {
namespace {

// PC colour numbers (blue is 1, red is 4) to the ANSI order terminfo's setaf uses.
constexpr std::array<int, 8> kAnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};

// Padding ($<5>) is for terminals slower than anything a sysop has now.
std::string strip_padding(const char* s) {
  std::string r;
  for (const char* p = s; *p; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* q = p + 2;
      while (*q && *q != '>') ++q;
      if (*q == '>') {
        p = q;
        continue;
      }
    }
    r += *p;
  }
  return r;
}

std::string cap_string(const char* name) {
  const char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
  return strip_padding(s);
}

std::string with_param(const std::string& cap, int a) {
  if (cap.empty()) return {};
  const char* s = tiparm(cap.c_str(), a);
  return s ? strip_padding(s) : std::string();
}

std::string with_params(const std::string& cap, int a, int b) {
  if (cap.empty()) return {};
  const char* s = tiparm(cap.c_str(), a, b);
  return s ? strip_padding(s) : std::string();
}

bool locale_is_utf8() {
  const char* v = std::getenv("LC_ALL");
  if (!v || !*v) v = std::getenv("LC_CTYPE");
  if (!v || !*v) v = std::getenv("LANG");
  if (!v || !*v) return true;  // nothing said: terminals are UTF-8 nowadays
  std::string s(v);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s == "c" || s == "posix") return true;
  return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
}

// For a terminal that cannot show UTF-8: something close in ASCII.
char ascii_standin(std::uint8_t ch) {
  if (ch >= 0x20 && ch < 0x7F) return static_cast<char>(ch);
  if (ch == 0) return ' ';
  const char32_t u = pc::cp437_to_unicode(ch);
  switch (u) {
    case U'\u2191':
    case U'\u25B2':
      return '^';
    case U'\u2193':
    case U'\u25BC':
      return 'v';
    case U'\u2192':
    case U'\u25BA':
      return '>';
    case U'\u2190':
    case U'\u25C4':
      return '<';
    case U'\u2500':
    case U'\u2550':
      return '-';
    case U'\u2502':
    case U'\u2551':
      return '|';
    case U'\u00A0':
      return ' ';
    case U'\u2022':
    case U'\u2219':
    case U'\u00B7':
      return '.';
    default:
      break;
  }
  if (u >= 0x2500 && u < 0x2580) return '+';
  if (u >= 0x2580 && u < 0x25A1) return '#';
  return '?';
}

}  // namespace

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

// ---------------------------------------------------------------- TtyMode

bool TtyMode::save(int fd) {
  if (::tcgetattr(fd, &saved_) != 0) return false;
  fd_ = fd;
  return true;
}

bool TtyMode::make_raw() {
  if (fd_ < 0) return false;
  termios t = saved_;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  set_crash_mode(fd_, saved_);
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
    clear_crash_mode();
    return false;
  }
  raw_ = true;
  return true;
}

void TtyMode::restore() {
  if (!raw_) return;
  raw_ = false;
  ::tcsetattr(fd_, TCSANOW, &saved_);
  clear_crash_mode();
}

// ---------------------------------------------------------------- TerminalDisplay

TerminalDisplay::TerminalDisplay(pc::Machine& m, int out_fd, const char* term) : m_(m), fd_(out_fd) {
  int err = 0;
  bool have = ::setupterm(term, out_fd, &err) == 0 && err == 1;
  if (!have && term == nullptr) have = ::setupterm("ansi", out_fd, &err) == 0 && err == 1;
  if (!have) return;
  terminfo_ = cur_term;
  load_caps();
  ok_ = !caps_.cup.empty();
  utf8_ = locale_is_utf8();
  query_size();
}

TerminalDisplay::~TerminalDisplay() {
  restore();
  if (output_watch_) host::host_poll(m_).remove(output_watch_);
  if (terminfo_) ::del_curterm(static_cast<TERMINAL*>(terminfo_));
}

void TerminalDisplay::load_caps() {
  caps_.cup = cap_string("cup");
  caps_.clear = cap_string("clear");
  caps_.sgr0 = cap_string("sgr0");
  caps_.setaf = cap_string("setaf");
  caps_.setab = cap_string("setab");
  caps_.setf = cap_string("setf");
  caps_.setb = cap_string("setb");
  caps_.bold = cap_string("bold");
  caps_.blink = cap_string("blink");
  caps_.rev = cap_string("rev");
  caps_.civis = cap_string("civis");
  caps_.cnorm = cap_string("cnorm");
  caps_.smcup = cap_string("smcup");
  caps_.rmcup = cap_string("rmcup");
  caps_.bel = cap_string("bel");
  if (caps_.bel.empty()) caps_.bel.assign(1, '\a');
  caps_.colors = std::max(0, tigetnum("colors"));
  caps_.am = tigetflag("am") > 0;
  caps_.xenl = tigetflag("xenl") > 0;
}

void TerminalDisplay::query_size() {
  if (read_window_size()) return;
  const int r = tigetnum("lines");
  const int c = tigetnum("cols");
  set_size(r > 0 ? r : pc::Video::kRows, c > 0 ? c : pc::Video::kCols);
}

// A descriptor without a window size (a pipe, a serial console) keeps the
// size it has.
bool TerminalDisplay::read_window_size() {
  winsize ws{};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  if (ws.ws_row != rows_ || ws.ws_col != cols_) set_size(ws.ws_row, ws.ws_col);
  return true;
}

void TerminalDisplay::set_size(int rows, int cols) {
  rows_ = std::max(1, rows);
  cols_ = std::max(1, cols);
  valid_ = false;
  if (started_ && !restored_) set_crash_reset(fd_, reset_string());
}

std::string TerminalDisplay::reset_string() const {
  std::string s = caps_.sgr0.empty() ? std::string("\x1b[0m") : caps_.sgr0;
  s += with_params(caps_.cup, rows_ - 1, 0);
  s += caps_.cnorm;
  // Without an alternate screen the last frame stays: the next line is the
  // shell's, below the status rows.
  s += alt_screen() ? caps_.rmcup : std::string("\r\n");
  return s;
}

void TerminalDisplay::start() {
  if (!ok_ || started_ || restored_) return;
  started_ = true;
  if (alt_screen()) emit(caps_.smcup);
  valid_ = false;
  set_crash_reset(fd_, reset_string());
  flush(false);
}

void TerminalDisplay::goto_cell(int row, int col) {
  if (row == cur_row_ && col == cur_col_) return;
  emit(with_params(caps_.cup, row, col));
  cur_row_ = row;
  cur_col_ = col;
}

void TerminalDisplay::set_attr(std::uint8_t a) {
  if (attr_ == a) return;
  attr_ = a;
  const int fg = a & 0x0F;
  const int bg = (a >> 4) & 0x07;
  emit(caps_.sgr0);
  if (a & 0x80) emit(caps_.blink);
  if (caps_.colors >= 16 && !caps_.setaf.empty()) {
    emit(with_param(caps_.setaf, kAnsiColour[fg & 7] + (fg & 8)));
    emit(with_param(caps_.setab, kAnsiColour[bg]));
  } else if (caps_.colors >= 8 && !caps_.setaf.empty()) {
    if (fg & 8) emit(caps_.bold);
    emit(with_param(caps_.setaf, kAnsiColour[fg & 7]));
    emit(with_param(caps_.setab, kAnsiColour[bg]));
  } else if (caps_.colors >= 8 && !caps_.setf.empty()) {
    // setf and setb count colours the PC's way.
    if (fg & 8) emit(caps_.bold);
    emit(with_param(caps_.setf, fg & 7));
    emit(with_param(caps_.setb, bg));
  } else {
    if (fg & 8) emit(caps_.bold);
    if (bg != 0) emit(caps_.rev);
  }
}

void TerminalDisplay::put_glyph(std::uint8_t ch) {
  if (utf8_)
    out_ += pc::cp437_to_utf8(ch);
  else
    out_ += ascii_standin(ch);
}

void TerminalDisplay::set_cursor_visible(bool on) {
  if (cursor_visible_ == static_cast<int>(on)) return;
  cursor_visible_ = on;
  emit(on ? caps_.cnorm : caps_.civis);
}

void TerminalDisplay::present(const pc::Video& video, bool) {
  if (!ok_ || restored_) return;
  if (!started_) start();
  // SIGWINCH only wakes the machine sooner: the size is read at every frame,
  // so a resize is seen even where the signal does not reach us.
  (void)take_window_change();
  read_window_size();
  if (!have_last_ || video.generation() != last_generation_) {
    last_ = video.cells();
    last_generation_ = video.generation();
    have_last_ = true;
  }

  const auto& tones = m_.pit().tones();
  if (!drawn_once_) {
    // Only what happens from the first frame on rings.
    bells_ = video.bells();
    tones_ = tones.size();
  }
  if (video.bells() != bells_) {
    if (video.bells() > bells_) emit(caps_.bel);
    bells_ = video.bells();
  }
  // A tone from the 8253 speaker rings the terminal bell once.
  bool ring = false;
  for (std::size_t i = std::min(tones_, tones.size()); i < tones.size(); ++i)
    ring |= tones[i].hz != 0;
  tones_ = tones.size();
  if (ring) emit(caps_.bel);

  // A terminal that has not taken the last frame gets no new one yet; the
  // next frame catches up by difference.
  if (!out_.empty() && !flush(false)) return;

  const bool cursor_same = video.cursor_row() == shown_cursor_row_ &&
                           video.cursor_col() == shown_cursor_col_ &&
                           video.cursor_hidden() == shown_cursor_hidden_;
  if (valid_ && drawn_once_ && video.generation() == generation_ && cursor_same) return;
  generation_ = video.generation();
  drawn_once_ = true;

  if (cols_ < pc::Video::kCols)
    draw_narrow_notice();
  else
    draw_cells(video);
  flush(false);
}

// The first text row a terminal of fewer than 25 rows shows. The rows it
// gives up are those furthest from the cursor (the top ones on a tie), so
// that the row being typed on is always in sight: a prompt on row 0 too.
int TerminalDisplay::first_text_row(const pc::Video& video) const {
  const int shown = std::clamp(rows_ - 2, 0, kTextRows);
  const int hidden = kTextRows - shown;
  const int cursor = video.cursor_row();
  if (hidden == 0 || shown == 0 || cursor < 0 || cursor >= kTextRows) return hidden;
  return std::clamp(cursor - (shown - 1) / 2, 0, hidden);
}

void TerminalDisplay::draw_cells(const pc::Video& video) {
  // The status rows on the terminal's bottom rows, the text area's rows from
  // `top` above them. shown_ keeps what each of those rows holds, so a move
  // of `top` is drawn by difference too.
  const int top = first_text_row(video);
  const int text_rows = std::min(kTextRows, std::max(0, rows_ - 2));
  const int shift = rows_ - pc::Video::kRows;  // of the status rows
  const int text_shift = std::max(0, shift) - top;
  const bool full = !valid_;
  if (full) {
    emit(caps_.sgr0);
    emit(caps_.clear);
    attr_ = -1;
    cur_row_ = cur_col_ = -1;
  }
  bool hid = false;
  for (int v = 0; v < pc::Video::kRows; ++v) {
    const bool text = v < kTextRows;
    if (text && (v < top || v >= top + text_rows)) continue;
    if (!text && v + shift < 0) continue;
    const int r = v + (text ? text_shift : shift);
    const int slot = text ? v - top : v;
    for (int c = 0; c < pc::Video::kCols; ++c) {
      // Without a delayed wrap, the last cell of the screen would scroll it.
      if (r == rows_ - 1 && c == cols_ - 1 && caps_.am && !caps_.xenl) continue;
      const pc::Cell& cell = video.cells()[static_cast<std::size_t>(v * pc::Video::kCols + c)];
      const std::size_t i = static_cast<std::size_t>(slot * pc::Video::kCols + c);
      if (!full && shown_[i] == cell) continue;
      if (!hid) {
        set_cursor_visible(false);
        hid = true;
      }
      goto_cell(r, c);
      set_attr(cell.attr);
      put_glyph(cell.ch);
      shown_[i] = cell;
      if (++cur_col_ >= cols_) cur_row_ = cur_col_ = -1;  // wrap pending: position unknown
    }
  }
  valid_ = true;

  shown_cursor_row_ = video.cursor_row();
  shown_cursor_col_ = video.cursor_col();
  shown_cursor_hidden_ = video.cursor_hidden();
  const bool cursor_text = shown_cursor_row_ < kTextRows;
  const int cursor_row = shown_cursor_row_ + (cursor_text ? text_shift : shift);
  const bool row_shown =
      !cursor_text || (shown_cursor_row_ >= top && shown_cursor_row_ < top + text_rows);
  if (!shown_cursor_hidden_ && row_shown && cursor_row >= 0 && cursor_row < rows_ &&
      shown_cursor_col_ >= 0 && shown_cursor_col_ < pc::Video::kCols) {
    goto_cell(cursor_row, shown_cursor_col_);
    set_cursor_visible(true);
  } else {
    set_cursor_visible(false);
  }
}

// Lines cut at the edge would garble the screen; a line says why there is
// none, and the next that keys typed now are dropped (keys_are_dropped).
void TerminalDisplay::draw_narrow_notice() {
  if (valid_) return;
  valid_ = true;
  emit(caps_.sgr0);
  emit(caps_.clear);
  attr_ = -1;
  set_cursor_visible(false);
  const std::string notice[] = {
      "Ringbak needs 80 columns (this terminal has " + std::to_string(cols_) + ")",
      "Keys typed now are ignored."};
  for (int row = 0; row < 2 && row < rows_; ++row) {
    std::string note = notice[row];
    std::size_t room = static_cast<std::size_t>(cols_);
    if (row == rows_ - 1 && caps_.am && !caps_.xenl) --room;
    if (note.size() > room) note.resize(room);
    emit(with_params(caps_.cup, row, 0));
    emit(note);
  }
  cur_row_ = cur_col_ = -1;
}

bool TerminalDisplay::keys_are_dropped() {
  if (!ok_ || !started_ || restored_) return false;
  read_window_size();
  return cols_ < pc::Video::kCols;
}

// The text area of the last frame as plain lines in its colours, without its
// blank rows above and below and without the blanks that end each row. The
// status rows are the door's live view and are not kept.
void TerminalDisplay::emit_last_text_area() {
  auto blank = [](const pc::Cell& c) {
    return (c.ch == ' ' || c.ch == 0 || c.ch == 0xFF) && (c.attr & 0x70) == 0;
  };
  std::array<int, kTextRows> width{};
  int first = -1, last = -1;
  for (int r = 0; r < kTextRows; ++r) {
    for (int c = pc::Video::kCols; c > 0; --c)
      if (!blank(last_[static_cast<std::size_t>(r * pc::Video::kCols + c - 1)])) {
        width[static_cast<std::size_t>(r)] = c;
        break;
      }
    if (width[static_cast<std::size_t>(r)] == 0) continue;
    if (first < 0) first = r;
    last = r;
  }
  if (first < 0) return;
  attr_ = -1;
  for (int r = first; r <= last; ++r) {
    const int w = width[static_cast<std::size_t>(r)];
    for (int c = 0; c < w; ++c) {
      const pc::Cell& cell = last_[static_cast<std::size_t>(r * pc::Video::kCols + c)];
      // Nothing blinks on in the shell's scrollback.
      set_attr(static_cast<std::uint8_t>(cell.attr & 0x7F));
      put_glyph(cell.ch);
    }
    emit(caps_.sgr0);
    attr_ = -1;
    // A full row on a terminal without the delayed wrap has moved on already.
    if (!(w == cols_ && caps_.am && !caps_.xenl)) emit("\r\n");
  }
}

bool TerminalDisplay::flush(bool wait) {
  std::size_t done = 0;
  int stalls = 0;
  while (done < out_.size()) {
    const ssize_t w = ::write(fd_, out_.data() + done, out_.size() - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait || ++stalls > 10) break;
      pollfd pfd{fd_, POLLOUT, 0};
      ::poll(&pfd, 1, 100);
      continue;
    }
    out_.clear();  // the terminal is gone
    return true;
  }
  out_.erase(0, done);
  // A terminal that stays stuck must not make us hold a growing backlog.
  if (out_.size() > 256 * 1024) {
    out_.clear();
    valid_ = false;
    attr_ = -1;
    cur_row_ = cur_col_ = -1;
  }
  watch_output();
  return out_.empty();
}

// What the terminal has not taken yet goes as soon as it can take more, not
// at the machine's next wake-up, which may be a minute away; the frame held
// back meanwhile is drawn at the idle after it.
void TerminalDisplay::watch_output() {
  const short events = out_.empty() ? 0 : POLLOUT;
  if (output_watch_ == 0) {
    if (events == 0) return;
    output_watch_ = host::host_poll(m_).add(fd_, events, [this](short) { (void)flush(false); });
    return;
  }
  host::host_poll(m_).set_events(output_watch_, events);
}

void TerminalDisplay::restore() {
  if (restored_) return;
  restored_ = true;
  if (!ok_ || !started_) return;
  out_ += reset_string();
  // The alternate screen takes the door's screen with it, and a narrow
  // terminal never showed it: either way the text is written out again.
  if (alt_screen() || cols_ < pc::Video::kCols) emit_last_text_area();
  flush(true);
  clear_crash_reset();
}

void TerminalDisplay::resume() {
  if (!ok_) return;
  if (restored_ && started_) {
    restored_ = false;
    started_ = false;
    start();
  }
  valid_ = false;
  cursor_visible_ = -1;  // whatever the terminal was left with
}

// ---------------------------------------------------------------- TerminalKeys

TerminalKeys::TerminalKeys(pc::Machine& m, int fd)
    : m_(m),
      fd_(fd),
      esc_timer_(m,
                 [this] {
                   push(decoder_.poll_timeout(m_.now()));
                   rearm();
                 }) {
  if (::isatty(fd) != 1) return;
  host_id_ = host::host_poll(m_).add(fd, POLLIN, [this](short ev) { on_ready(ev); });
  idle_hook_ = m_.add_idle_hook([this] { return on_idle(); });
}

TerminalKeys::~TerminalKeys() { stop(); }

void TerminalKeys::on_ready(short revents) {
  if (revents & POLLIN) {
    std::uint8_t buf[256];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      take(buf, static_cast<std::size_t>(n));
      return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    stop();  // end of input, or the terminal went away
    return;
  }
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) stop();
}

void TerminalKeys::take(const std::uint8_t* p, std::size_t n) {
  const pc::Nanos now = m_.now();
  for (std::size_t i = 0; i < n && active(); ++i) {
    if (p[i] == 0) {
      // Nobody types NUL after NUL: a line that sends only those is no console.
      if (++nul_run_ >= kNulLimit) {
        stop();
        return;
      }
    } else {
      nul_run_ = 0;
    }
    push(decoder_.feed(p[i], now));
  }
  rearm();
}

bool TerminalKeys::on_idle() {
  const bool fed = feed_keyboard();
  const KeyBatch keys = decoder_.poll_timeout(m_.now());
  push(keys);
  rearm();
  return fed || !keys.empty();
}

void TerminalKeys::push(const KeyBatch& keys) {
  if (keys.empty() || !drop_keys_ || !drop_keys_())
    for (const PcKey& k : keys) waiting_.push_back(k);
  feed_keyboard();
}

bool TerminalKeys::feed_keyboard() {
  bool fed = false;
  while (!waiting_.empty() && m_.keyboard().push(waiting_.front().scan, waiting_.front().ch)) {
    waiting_.pop_front();
    fed = true;
  }
  if (host_id_ != 0) host::host_poll(m_).set_events(host_id_, waiting_.empty() ? POLLIN : 0);
  return fed;
}

void TerminalKeys::rearm() {
  const pc::Nanos d = decoder_.deadline();
  if (d == pc::kNever || !active())
    esc_timer_.cancel();
  else
    esc_timer_.arm(d);
}

void TerminalKeys::stop() {
  if (host_id_ != 0) {
    host::host_poll(m_).remove(host_id_);
    host_id_ = 0;
  }
  decoder_.reset();
  esc_timer_.cancel();
}

// ---------------------------------------------------------------- Terminal

Terminal::Terminal(pc::Machine& m) : m_(m) {
  if (!stdin_is_terminal()) return;
  install_signal_handlers();
  if (!mode_.save(STDIN_FILENO)) return;

  // Our own open of the terminal may be non-blocking without touching the
  // shell's standard input, which shares its file description with ours.
  tty_fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  display_ = std::make_unique<TerminalDisplay>(m_, tty_fd_ >= 0 ? tty_fd_ : STDIN_FILENO);
  mode_.make_raw();
  keys_ = std::make_unique<TerminalKeys>(m_, STDIN_FILENO);
  if (display_->ok()) {
    keys_->drop_keys_while([d = display_.get()] { return d->keys_are_dropped(); });
    add_terminfo_keys(keys_->decoder());
    display_->start();
    m_.set_display(display_.get());
  }

  // The last frame is drawn, then everything is put back, before any other
  // part of the exit path writes to the terminal.
  exit_hook_ = m_.add_exit_hook([this](int) {
    if (TerminalDisplay* d = display()) d->present(m_.video(), true);
    restore();
  });

  signal_id_ = listen_for_termination(m_);
  // Taken back in the destructor, so `this` never outlives them.
  set_stop_handlers([this] { suspend(); }, [this] { resume(); });
}

Terminal::~Terminal() {
  set_stop_handlers({}, {});
  restore();
  exit_hook_.reset();
  if (signal_id_ != 0) stop_listening_for_termination(m_, signal_id_);
  keys_.reset();
  if (display_ && m_.display() == display_.get()) m_.set_display(nullptr);
  display_.reset();
  if (tty_fd_ >= 0) ::close(tty_fd_);
}

void Terminal::restore() {
  if (display_) display_->restore();
  mode_.restore();
}

void Terminal::suspend() {
  if (m_.exiting()) return;
  if (TerminalDisplay* d = display()) d->present(m_.video(), true);
  restore();
}

void Terminal::resume() {
  // Whatever the stop left the terminal in, it is ours again.
  if (m_.exiting()) return;
  mode_.make_raw();
  if (TerminalDisplay* d = display()) d->resume();
}

}  // namespace host
