#include "host/key_decoder.h"

// terminfo's header defines a macro for every capability name: keep it last.
#include <term.h>

namespace host {
namespace {

constexpr std::uint8_t kEscByte = 0x1B;

// US layout scan codes for 0x20-0x7E; shifted symbols share their key's code.
constexpr std::array<std::uint8_t, 95> kPrintableScan = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //   ! " # $ % & '
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 0 1 2 3 4 5 6 7
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 8 9 : ; < = > ?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ A B C D E F G
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // H I J K L M N O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // P Q R S T U V W
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // X Y Z [ \ ] ^ _
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // ` a b c d e f g
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // h i j k l m n o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // p q r s t u v w
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // x y z { | } ~
};

// Keys that come as escape sequences, before modifiers are applied.
enum class Named { kNone, kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
                   // F1 to F12 must stay consecutive and ahead of the cursor keys: named_key() and
                   // tilde_key() compute with these values.
                   kHome, kEnd, kPgUp, kPgDn, kIns, kDel, kUp, kDown, kLeft, kRight };

// Modifier bits as xterm numbers them, less one.
constexpr int kShift = 1, kAlt = 2, kCtrl = 4;

struct CursorCodes {
  std::uint8_t plain, ctrl, alt;
};

// Names that are not cursor keys give zeros, which is_key() takes for no key.
CursorCodes cursor_codes(Named n) {
  switch (n) {
    case Named::kHome: return {scan::kHome, 0x77, 0x97};
    case Named::kUp: return {scan::kUp, 0x8D, 0x98};
    case Named::kPgUp: return {scan::kPgUp, 0x84, 0x99};
    case Named::kLeft: return {scan::kLeft, 0x73, 0x9B};
    case Named::kRight: return {scan::kRight, 0x74, 0x9D};
    case Named::kEnd: return {scan::kEnd, 0x75, 0x9F};
    case Named::kDown: return {scan::kDown, 0x91, 0xA0};
    case Named::kPgDn: return {scan::kPgDn, 0x76, 0xA1};
    case Named::kIns: return {scan::kIns, 0x92, 0xA2};
    case Named::kDel: return {scan::kDel, 0x93, 0xA3};
    default: return {0, 0, 0};
  }
}

// The BIOS gives Shift with a grey cursor key the plain code.
PcKey named_key(Named n, int mods) {
  if (n == Named::kNone) return {};
  // F1 to F10 become 0 to 9, F11 and F12 become 10 and 11, the cursor keys 12 and up. The two
  // groups of function keys need separate bases because their codes are not adjacent.
  const int i = static_cast<int>(n) - static_cast<int>(Named::kF1);
  if (i < 10) {
    // Of several modifiers one counts: Ctrl before Alt before Shift. Ctrl-F3 is kCtrlF1 + 2.
    const std::uint8_t base = (mods & kCtrl)  ? scan::kCtrlF1
                              : (mods & kAlt) ? scan::kAltF1
                              : (mods & kShift) ? scan::kShiftF1
                                                : scan::kF1;
    return {static_cast<std::uint8_t>(base + i), 0};
  }
  if (i < 12) {
    const int j = i - 10;
    const std::uint8_t base = (mods & kCtrl)    ? 0x89
                              : (mods & kAlt)   ? 0x8B
                              : (mods & kShift) ? 0x87
                                                : 0x85;
    return {static_cast<std::uint8_t>(base + j), 0};
  }
  const CursorCodes c = cursor_codes(n);
  return {(mods & kCtrl) ? c.ctrl : (mods & kAlt) ? c.alt : c.plain, 0};
}

// ESC [ n ~ (and rxvt's ^ $ @ endings).
Named tilde_key(int n) {
  switch (n) {
    case 1: case 7: return Named::kHome;
    case 2: return Named::kIns;
    case 3: return Named::kDel;
    case 4: case 8: return Named::kEnd;
    case 5: return Named::kPgUp;
    case 6: return Named::kPgDn;
    // The numbers skip 16 and 22, hence the separate runs: 15 is F5, 17 is F6, 21 is F10 and 23 is
    // F11.
    case 11: case 12: case 13: case 14: case 15:
      return static_cast<Named>(static_cast<int>(Named::kF1) + n - 11);
    case 17: case 18: case 19: case 20: case 21:
      return static_cast<Named>(static_cast<int>(Named::kF6) + n - 17);
    case 23: return Named::kF11;
    case 24: return Named::kF12;
    default: return Named::kNone;
  }
}

// The final letter of ESC [ 1;m X and ESC O X.
Named letter_key(char c) {
  switch (c) {
    case 'A': return Named::kUp;
    case 'B': return Named::kDown;
    case 'C': return Named::kRight;
    case 'D': return Named::kLeft;
    case 'H': return Named::kHome;
    case 'F': return Named::kEnd;
    case 'P': return Named::kF1;
    case 'Q': return Named::kF2;
    case 'R': return Named::kF3;
    case 'S': return Named::kF4;
    default: return Named::kNone;
  }
}

// Numeric keypad in application mode (ESC O p .. ESC O y and friends).
PcKey keypad_key(char c) {
  // Indexed by digit, not by position on the pad: 'w' is 7 past 'p', so it gives scan 0x47 with
  // '7'.
  static constexpr std::array<std::uint8_t, 10> kDigitScan = {0x52, 0x4F, 0x50, 0x51, 0x4B,
                                                               0x4C, 0x4D, 0x47, 0x48, 0x49};
  if (c >= 'p' && c <= 'y')
    return {kDigitScan[static_cast<std::size_t>(c - 'p')],
            static_cast<std::uint8_t>('0' + (c - 'p'))};
  switch (c) {
    case 'M': return {scan::kEnter, '\r'};
    case 'j': return {0x37, '*'};
    case 'k': return {0x4E, '+'};
    case 'l': return {0x33, ','};
    case 'm': return {0x4A, '-'};
    case 'n': return {0x53, '.'};
    case 'o': return {0x35, '/'};
    case 'X': return {0x0D, '='};
    default: return {};
  }
}

// Sysop keys for terminals that keep the function keys for themselves: Esc,
// then a digit or letter (typed so, or sent so for Alt with that key).
//   Esc 1 .. Esc 9, Esc 0   F1 .. F9, F10
//   Esc h  Home             Esc e  End
//   Esc d  PgDn             Esc u  PgUp
//   Esc + (or =)  Up        Esc -  Down
//   Esc c  Ctrl-F10
PcKey alt_alternative(std::uint8_t b) {
  if (b >= '1' && b <= '9') return {static_cast<std::uint8_t>(scan::kF1 + (b - '1')), 0};
  switch (b) {
    case '0': return {scan::kF10, 0};
    case 'h': case 'H': return {scan::kHome, 0};
    case 'e': case 'E': return {scan::kEnd, 0};
    case 'd': case 'D': return {scan::kPgDn, 0};
    case 'u': case 'U': return {scan::kPgUp, 0};
    case '+': case '=': return {scan::kUp, 0};
    case '-': return {scan::kDown, 0};
    case 'c': case 'C': return {scan::kCtrlF10, 0};
    // An empty key tells the callers to send Esc and the key itself.
    default: return {};
  }
}

bool is_key(PcKey k) { return k.scan != 0 || k.ch != 0; }

// Parameters of a CSI or SS3 body: digits and semicolons only.
bool parse_params(std::string_view body, std::array<int, 4>& p, int& n) {
  n = 0;
  if (body.empty()) return true;
  int cur = 0;
  bool have = false;
  for (char c : body) {
    if (c >= '0' && c <= '9') {
      // The value stops growing at five digits (at most 99999), so a long run of digits cannot
      // overflow.
      cur = cur < 10000 ? cur * 10 + (c - '0') : cur;
      have = true;
    } else if (c == ';') {
      if (n == 4) return false;
      // A missing number counts as 1, so ";5" reads as 1 and 5. More than four parameters refuse
      // the whole sequence.
      p[static_cast<std::size_t>(n++)] = have ? cur : 1;
      cur = 0;
      have = false;
    } else {
      return false;
    }
  }
  if (n == 4) return false;
  p[static_cast<std::size_t>(n++)] = have ? cur : 1;
  return true;
}

// xterm sends the bits plus one: 5 is 4, Ctrl, and 6 is 5, Ctrl with Shift. 0 and 1 mean none, and
// bits above Ctrl are dropped.
int modifier_bits(int param) { return param > 1 ? (param - 1) & 7 : 0; }

PcKey decode_csi(std::string_view seq) {
  // seq is ESC [ body final
  const char final_byte = seq.back();
  std::array<int, 4> p{};
  int n = 0;
  // Three bytes are not body: Esc, '[' and the final one. Private sequences with '?' or '<' fail
  // here and give no key.
  if (!parse_params(seq.substr(2, seq.size() - 3), p, n)) return {};
  // In Esc [ 15;5 ~ the 15 picks F5 and the 5 makes it Ctrl-F5.
  const int mods = n >= 2 ? modifier_bits(p[1]) : 0;
  switch (final_byte) {
    case '~': return n >= 1 ? named_key(tilde_key(p[0]), mods) : PcKey{};
    case '^': return n == 1 ? named_key(tilde_key(p[0]), kCtrl) : PcKey{};
    case '$': return n == 1 ? named_key(tilde_key(p[0]), kShift) : PcKey{};
    case '@': return n == 1 ? named_key(tilde_key(p[0]), kCtrl | kShift) : PcKey{};
    case 'Z': return n == 0 ? PcKey{scan::kTab, 0} : PcKey{};
    default:
      // Esc [ 1;5 C is Ctrl-Right, 0x74. The first of two numbers has to be 1, so a cursor report
      // such as Esc [ 24;80 R is not taken for F3.
      if (n == 0 || (n == 2 && p[0] == 1)) return named_key(letter_key(final_byte), mods);
      return {};
  }
}

PcKey decode_ss3(std::string_view seq) {
  // seq is ESC O [modifier digits] final
  const char final_byte = seq.back();
  const std::string_view body = seq.substr(2, seq.size() - 3);
  int mods = 0;
  if (!body.empty()) {
    std::array<int, 4> p{};
    int n = 0;
    if (!parse_params(body, p, n) || n != 1) return {};
    // Here the only number is the modifier: Esc O 5 P is Ctrl-F1.
    mods = modifier_bits(p[0]);
  }
  const PcKey k = named_key(letter_key(final_byte), mods);
  if (is_key(k)) return k;
  return body.empty() ? keypad_key(final_byte) : PcKey{};
}

PcKey decode_linux_function(std::string_view seq) {
  // ESC [ [ A .. ESC [ [ E
  const char c = seq.back();
  if (c >= 'A' && c <= 'E') return {static_cast<std::uint8_t>(scan::kF1 + (c - 'A')), 0};
  return {};
}

// ESC [ digits, as rxvt sends before the '$' of a shifted key; '$' is an
// intermediate byte anywhere else.
bool rxvt_shifted(std::string_view seq) {
  // At least one digit has to follow Esc [.
  if (seq.size() < 3) return false;
  for (char c : seq.substr(2))
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Control bytes are turned back into the key that types them, so the scan code belongs to that key
// and the character stays the control byte. Bytes from 0x80 up have no key of their own and get
// scan code 0.
PcKey key_for_byte(std::uint8_t b) {
  switch (b) {
    case 0x00: return {};
    // Terminals differ in what Backspace sends; both bytes become 0x08.
    case 0x08: case 0x7F: return {scan::kBackspace, 0x08};
    case 0x09: return {scan::kTab, 0x09};
    case 0x0D: return {scan::kEnter, 0x0D};
    case 0x1B: return {scan::kEsc, 0x1B};
    case 0x1C: return {0x2B, 0x1C};
    case 0x1D: return {0x1B, 0x1D};
    case 0x1E: return {0x07, 0x1E};
    case 0x1F: return {0x0C, 0x1F};
    default: break;
  }
  // 0x03 goes to 'c', index 0x43, scan 0x2E. The switch above has taken 0x1B to 0x1F, so the index
  // stays within a to z. 0x0A comes out as Ctrl-J, not Enter.
  if (b < 0x20) return {kPrintableScan[static_cast<std::size_t>('a' + b - 1 - 0x20)], b};
  if (b < 0x7F) return {kPrintableScan[static_cast<std::size_t>(b - 0x20)], b};
  return {0, b};
}

void KeyDecoder::add_sequence(std::string_view seq, PcKey key) {
  // A sequence has to be Esc and at least one more byte, within the length limit; others are
  // ignored without notice.
  if (seq.size() < 2 || seq.size() > kMaxSequence || static_cast<std::uint8_t>(seq[0]) != kEscByte)
    return;
  for (auto& e : extra_)
    if (e.first == seq) {
      e.second = key;
      return;
    }
  extra_.emplace_back(std::string(seq), key);
}

const PcKey* KeyDecoder::extra_exact(std::string_view s) const {
  for (const auto& e : extra_)
    if (e.first == s) return &e.second;
  return nullptr;
}

bool KeyDecoder::extra_prefix(std::string_view s) const {
  for (const auto& e : extra_)
    if (e.first.size() > s.size() && std::string_view(e.first).substr(0, s.size()) == s)
      return true;
  return false;
}

void KeyDecoder::reset() {
  state_ = State::kGround;
  buf_.clear();
  utf8_.reset();
}

void KeyDecoder::ground(std::uint8_t b, KeyBatch& out) {
  // A UTF-8 sequence in progress gets the next byte whatever it is, so that a plain one can cut it
  // off.
  if (utf8_.in_sequence() || b >= 0x80) {
    switch (utf8_.feed(b)) {
      case pc::Utf8Decoder::Result::kNeedMore:
      case pc::Utf8Decoder::Result::kInvalid:
        return;
      case pc::Utf8Decoder::Result::kDone: {
        const int c = pc::cp437_from_unicode(utf8_.code_point());
        // Only characters in the upper half of code page 437 become keys, without a scan code: C3
        // A9 is U+00E9 and gives 0x82. Others are dropped.
        if (c >= 0x80) out.push({0, static_cast<std::uint8_t>(c)});
        return;
      }
      case pc::Utf8Decoder::Result::kRetry:
        break;  // b starts afresh below
    }
  }
  if (b == kEscByte) {
    state_ = State::kEsc;
    buf_.assign(1, static_cast<char>(kEscByte));
    return;
  }
  if (b >= 0x80) {
    utf8_.feed(b);  // a lead byte after a cut-off sequence
    return;
  }
  const PcKey k = key_for_byte(b);
  if (is_key(k)) out.push(k);
}

void KeyDecoder::finish(KeyBatch& out) {
  PcKey k{};
  // Learned sequences come first, so terminfo can override the built-in meaning.
  if (const PcKey* e = extra_exact(buf_)) {
    k = *e;
  } else if (state_ == State::kCsiBracket) {
    k = decode_linux_function(buf_);
  } else if (state_ == State::kCsi) {
    k = decode_csi(buf_);
  } else if (state_ == State::kSs3) {
    k = decode_ss3(buf_);
  }
  // An unknown sequence is swallowed whole rather than typed as characters.
  if (is_key(k)) out.push(k);
  state_ = State::kGround;
  buf_.clear();
}

KeyBatch KeyDecoder::feed(std::uint8_t b, pc::Nanos now) {
  KeyBatch out = poll_timeout(now);
  const bool csi_byte = b >= 0x20 && b <= 0x3F;
  const bool final_byte = b >= 0x40 && b <= 0x7E;
  switch (state_) {
    case State::kGround:
      ground(b, out);
      break;

    case State::kEsc:
      if (b == '[' || b == 'O') {
        buf_ += static_cast<char>(b);
        state_ = b == '[' ? State::kCsi : State::kSs3;
        break;
      }
      buf_ += static_cast<char>(b);
      if (const PcKey* e = extra_exact(buf_)) {
        out.push(*e);
        reset();
      } else if (extra_prefix(buf_)) {
        state_ = State::kOther;
      } else {
        reset();
        const PcKey alt = alt_alternative(b);
        if (is_key(alt)) {
          out.push(alt);
        } else {
          out.push(key_for_byte(kEscByte));
          ground(b, out);
        }
      }
      break;

    case State::kCsi:
      if (b == '[' && buf_.size() == 2) {
        buf_ += static_cast<char>(b);
        state_ = State::kCsiBracket;
      } else if (b == '$' && rxvt_shifted(buf_)) {
        buf_ += static_cast<char>(b);  // rxvt ends shifted keys with '$'
        finish(out);
      } else if (csi_byte) {
        buf_ += static_cast<char>(b);
        if (buf_.size() >= kMaxSequence) {
          buf_.clear();
          state_ = State::kDiscard;
        }
      } else if (final_byte) {
        buf_ += static_cast<char>(b);
        finish(out);
      } else {
        reset();  // a control or non-ASCII byte cuts the sequence off
        ground(b, out);
      }
      break;

    case State::kCsiBracket:
      if (b >= 0x20 && b <= 0x7E) {
        buf_ += static_cast<char>(b);
        finish(out);
      } else {
        reset();
        ground(b, out);
      }
      break;

    case State::kSs3:
      if (b >= '0' && b <= ';' && buf_.size() < 6) {
        buf_ += static_cast<char>(b);
      } else if (final_byte) {
        buf_ += static_cast<char>(b);
        finish(out);
      } else {
        reset();
        ground(b, out);
      }
      break;

    case State::kOther:
      buf_ += static_cast<char>(b);
      if (const PcKey* e = extra_exact(buf_)) {
        out.push(*e);
        reset();
      } else if (!extra_prefix(buf_)) {
        reset();
        if (b == kEscByte) ground(b, out);
      }
      break;

    case State::kDiscard:
      if (final_byte) {
        reset();
      } else if (!csi_byte) {
        reset();
        ground(b, out);
      }
      break;
  }
  if (state_ != State::kGround)
    deadline_ = now + (state_ == State::kEsc ? kEscWait : kSequenceGap);
  return out;
}

KeyBatch KeyDecoder::poll_timeout(pc::Nanos now) {
  KeyBatch out;
  if (state_ == State::kGround || now < deadline_) return out;
  if (state_ == State::kEsc) {
    out.push(key_for_byte(kEscByte));
  } else if (buf_.size() == 2 && state_ != State::kDiscard) {
    // Alt with a key that also begins sequences: Esc, then the key.
    const auto b = static_cast<std::uint8_t>(buf_[1]);
    const PcKey alt = alt_alternative(b);
    if (is_key(alt)) {
      out.push(alt);
    } else {
      // Alt-[ lands here: alt_alternative() has nothing for '[', so Esc and '[' come out as two
      // keys.
      out.push(key_for_byte(kEscByte));
      out.push(key_for_byte(b));
    }
  }
  // Longer unfinished sequences are dropped without a key.
  reset();
  return out;
}

void add_terminfo_keys(KeyDecoder& d) {
  struct Cap {
    const char* name;
    PcKey key;
  };
  static const Cap kCaps[] = {
      {"kf1", {0x3B, 0}},  {"kf2", {0x3C, 0}},  {"kf3", {0x3D, 0}},  {"kf4", {0x3E, 0}},
      {"kf5", {0x3F, 0}},  {"kf6", {0x40, 0}},  {"kf7", {0x41, 0}},  {"kf8", {0x42, 0}},
      {"kf9", {0x43, 0}},  {"kf10", {0x44, 0}}, {"kf11", {0x85, 0}}, {"kf12", {0x86, 0}},
      {"kf34", {scan::kCtrlF10, 0}},
      {"khome", {scan::kHome, 0}}, {"kend", {scan::kEnd, 0}},   {"kpp", {scan::kPgUp, 0}},
      {"knp", {scan::kPgDn, 0}},   {"kcuu1", {scan::kUp, 0}},   {"kcud1", {scan::kDown, 0}},
      {"kcub1", {scan::kLeft, 0}}, {"kcuf1", {scan::kRight, 0}}, {"kich1", {scan::kIns, 0}},
      {"kdch1", {scan::kDel, 0}},  {"kcbt", {scan::kTab, 0}},
  };
  for (const Cap& c : kCaps) {
    const char* s = tigetstr(c.name);
    // tigetstr() returns null for a capability the terminal lacks and -1 for a name that is no
    // string capability. It needs setupterm() to have run before.
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) continue;
    d.add_sequence(s, c.key);
  }
}

std::string key_help_text() {
  return "Sysop keys at the local console:\n"
         "  F5        Esc 5    DOS shell (type EXIT to come back)\n"
         "  F8        Esc 8    send the caller back to the BBS (\"Twit\")\n"
         "  F10       Esc 0    chat with the caller (Esc ends it)\n"
         "  Ctrl-F10  Esc c    nothing: the key help's \"Answer Page\" has no page to\n"
         "                     answer (while a passkey is awaited it is a wrong key)\n"
         "  Home      Esc h    status bar: caller page\n"
         "  End       Esc e    status bar: key help\n"
         "  PgDn      Esc d    status bar: user details\n"
         "  Up        Esc +    give the caller five more minutes\n"
         "  Down      Esc -    take five minutes away\n"
         "Esc 1 .. Esc 9 and Esc 0 stand for F1 .. F10, for terminals that keep the\n"
         "function keys for themselves: Esc, then the key within a second. Alt with\n"
         "the key does the same where the terminal sends Alt as Esc (in xterm set\n"
         "metaSendsEscape). Esc on its own counts a second after it is typed.\n";
}

}  // namespace host
