// Bytes from the sysop's terminal to PC keys: (scan code, character) pairs as
// the BIOS keyboard buffer holds them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/cp437.h"
#include "pc/machine.h"

namespace host {

struct PcKey {
  std::uint8_t scan = 0;
  std::uint8_t ch = 0;
  std::uint16_t code() const { return static_cast<std::uint16_t>(scan << 8 | ch); }
  bool operator==(const PcKey&) const = default;
};

// BIOS scan codes of the keys the decoder knows by name.
namespace scan {
constexpr std::uint8_t kEsc = 0x01, kBackspace = 0x0E, kTab = 0x0F, kEnter = 0x1C;
constexpr std::uint8_t kF1 = 0x3B, kF10 = 0x44, kF11 = 0x85, kF12 = 0x86;
constexpr std::uint8_t kShiftF1 = 0x54, kCtrlF1 = 0x5E, kAltF1 = 0x68, kCtrlF10 = 0x67;
constexpr std::uint8_t kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kRight = 0x4D;
constexpr std::uint8_t kEnd = 0x4F, kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53;
}  // namespace scan

// The keys of one byte or one timeout: a held sequence that timed out (Esc,
// or Esc and one more key), then at most Esc and the key of the new byte.
class KeyBatch {
 public:
  void push(PcKey k) {
    if (n_ < keys_.size()) keys_[n_++] = k;
  }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const PcKey& operator[](std::size_t i) const { return keys_[i]; }
  const PcKey* begin() const { return keys_.data(); }
  const PcKey* end() const { return keys_.data() + n_; }

 private:
  std::array<PcKey, 4> keys_{};
  std::size_t n_ = 0;
};

// The key a single byte stands for: printable ASCII with the US layout's scan
// codes, Ctrl-letters as 1-26, Enter, Tab, Backspace (0x08 and 0x7F), Esc.
// NUL gives no key ({0, 0}).
PcKey key_for_byte(std::uint8_t byte);

// A state machine over the terminal's bytes. It knows the sequences of xterm
// and its kin (VTE, konsole, tmux, screen), rxvt and the Linux console, plus
// whatever terminfo adds, and Esc-key alternatives for the sysop keys (see
// key_help_text). Unknown sequences are dropped; none is held longer than
// kMaxSequence bytes. Text in UTF-8 becomes CP437 characters.
class KeyDecoder {
 public:
  // An Esc with nothing after it for this long is the Esc key. A key typed
  // before that makes one with the Esc: the sysop key alternatives are Esc,
  // then the key, as a person types them, not only as fast as Alt sends them.
  static constexpr pc::Nanos kEscWait = 1000 * pc::kMillisecond;
  // A terminal sends a sequence's bytes together; a gap this long ends it.
  static constexpr pc::Nanos kSequenceGap = 50 * pc::kMillisecond;
  static constexpr std::size_t kMaxSequence = 24;

  // A sequence this terminal sends for a key. It must start with Esc and fit
  // kMaxSequence; it is looked at before the built-in forms.
  void add_sequence(std::string_view seq, PcKey key);

  // A byte that comes after the deadline finds the held bytes timed out.
  KeyBatch feed(std::uint8_t byte, pc::Nanos now);
  // Ends a sequence that stopped coming: a lone Esc is Esc, Esc plus '[' or
  // 'O' is Alt with that key (Esc, then the key), anything longer is dropped.
  KeyBatch poll_timeout(pc::Nanos now);
  // When poll_timeout will act, or pc::kNever when nothing is held back.
  pc::Nanos deadline() const { return state_ == State::kGround ? pc::kNever : deadline_; }
  void reset();

 private:
  enum class State { kGround, kEsc, kCsi, kCsiBracket, kSs3, kOther, kDiscard };
  void ground(std::uint8_t b, KeyBatch& out);
  void finish(KeyBatch& out);
  bool extra_prefix(std::string_view s) const;
  const PcKey* extra_exact(std::string_view s) const;

  State state_ = State::kGround;
  std::string buf_;
  pc::Nanos deadline_ = 0;
  pc::Utf8Decoder utf8_;
  std::vector<std::pair<std::string, PcKey>> extra_;
};

// Adds the key strings of the terminal ncurses has set up (kf1-kf10, kf34,
// khome, kend, kpp, knp, the arrows, kich1, kdch1). Needs setupterm or newterm.
void add_terminfo_keys(KeyDecoder& d);

// The sysop keys and their alternatives, for --help and the README.
std::string key_help_text();

}  // namespace host
