// The caller's terminal at the far end of the simulated line: renders what
// the door sends (80x25, ANSI as BBS terminals take it) and types like a
// person. Rendering is libvterm's; the terminal only adapts the stream.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "pc/machine.h"

struct VTerm;
struct VTermScreen;

namespace sim {

// The call a terminal is on, as the terminal's side sees it.
class CallLink {
 public:
  virtual void far_end_send(std::uint8_t byte) = 0;  // a byte from the far end onto the line
  virtual void far_end_hang_up() = 0;                // the far end put the phone down

 protected:
  ~CallLink() = default;
};

// One character cell of the caller's screen. Colours are ANSI indexes 0-7
// (8-15 when the sequence asked for the bright set); -1 is the default colour.
struct TermCell {
  std::string text;  // UTF-8; a blank for an empty cell
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
};

class Terminal {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;

  explicit Terminal(pc::Machine& m);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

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
  std::string row_text(int row) const;  // UTF-8, trailing blanks removed
  std::string screen_text() const;      // the rows joined by '\n', trailing empty rows removed
  bool contains(std::string_view text) const;
  TermCell cell(int row, int col) const;
  int cursor_row() const;
  int cursor_col() const;
  unsigned bells() const { return bells_; }
  int calls() const { return calls_; }  // how many times a call reached this terminal

 private:
  friend struct TerminalCallbacks;  // libvterm's callbacks
  static int on_bell(void* user);
  static void on_output(const char* s, std::size_t len, void* user);
  void feed(std::string_view bytes);
  void send_key(std::uint8_t b);
  void key_due();

  pc::Machine& m_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  CallLink* link_ = nullptr;
  bool answers_queries_ = true;

  // The adapter's view of the stream: where it is in an escape sequence.
  enum class Esc { none, esc, csi } esc_ = Esc::none;
  std::string csi_params_;
  int saved_row_ = 0;
  int saved_col_ = 0;

  std::string received_;
  // The rows as text, each built again only after libvterm reported damage in it.
  mutable std::array<std::string, kRows> rows_;
  mutable std::bitset<kRows> dirty_;
  mutable std::string screen_text_;  // as of screen_bytes_ received bytes
  mutable std::size_t screen_bytes_ = 0;
  mutable bool screen_valid_ = false;
  std::string typed_;
  unsigned bells_ = 0;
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
