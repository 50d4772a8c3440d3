// The caller's terminal at the far end of the simulated line: renders what
// the door sends (80x25, ANSI as BBS terminals take it) and types like a
// person. Rendering is a VtScreen's; the terminal only adapts the stream.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "pc/machine.h"
#include "sim/vt_screen.h"

namespace sim {

// The call a terminal is on, as the terminal's side sees it.
class CallLink {
 public:
  virtual void far_end_send(std::uint8_t byte) = 0;  // a byte from the far end onto the line
  virtual void far_end_hang_up() = 0;                // the far end put the phone down

 protected:
  ~CallLink() = default;
};

class CallerTerminal {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;

  explicit CallerTerminal(pc::Machine& m);
  ~CallerTerminal();
  CallerTerminal(const CallerTerminal&) = delete;
  CallerTerminal& operator=(const CallerTerminal&) = delete;

  // --- the line, as the modem drives it
  void connect(CallLink* link);
  void disconnect();  // the call ended from the other side
  bool connected() const { return link_ != nullptr; }
  void receive(std::uint8_t byte);
  void receive(std::string_view bytes);

  // --- what the caller does
  // Types `text`. per_key 0 hands it all to the line at once (the line still
  // paces it); otherwise one key every per_key, the first after per_key.
  // Keys typed while there is no call go nowhere.
  void type(std::string_view text, pc::Nanos per_key = 0);
  bool typing() const { return !pending_.empty(); }
  void hang_up();
  // Answer the ANSI cursor-position report request (ESC [ 6 n), as BBS
  // terminals do. On by default.
  void set_answers_queries(bool on) { answers_queries_ = on; }

  // --- what the caller has seen
  const std::string& received() const { return received_; }  // every byte, raw
  const std::string& typed() const { return typed_; }
  // UTF-8, trailing blanks removed.
  std::string row_text(int row) const { return screen_.row(row); }
  // The rows joined by '\n', trailing empty rows removed.
  std::string screen_text() const { return screen_.text(); }
  bool contains(std::string_view text) const;
  TermCell cell(int row, int col) const { return screen_.cell(row, col); }
  int cursor_row() const { return screen_.cursor_row(); }
  int cursor_col() const { return screen_.cursor_col(); }
  unsigned bells() const { return screen_.bells(); }
  int calls() const { return calls_; }  // how many times a call reached this terminal

 private:
  void send_key(std::uint8_t b);
  void key_due();

  pc::Machine& m_;
  VtScreen screen_{kRows, kCols, false};
  CallLink* link_ = nullptr;
  bool answers_queries_ = true;

  // The adapter's view of the stream: where it is in an escape sequence.
  enum class Esc { none, esc, csi } esc_ = Esc::none;
  std::string csi_params_;
  int saved_row_ = 0;
  int saved_col_ = 0;

  std::string received_;
  std::string typed_;
  int calls_ = 0;

  struct Key {
    std::uint8_t byte;
    pc::Nanos delay;
  };
  std::deque<Key> pending_;
  pc::Timer key_timer_;
};

// Unicode of a CP437 byte as a BBS terminal shows it (0x80-0xFF; below that
// the ASCII character).
char32_t cp437_to_unicode(std::uint8_t b);

}  // namespace sim
