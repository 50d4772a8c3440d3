#include "sim/script.h"

#include <cstring>

#include "pc/keyboard.h"
#include "pc/video.h"
#include "sim/caller_terminal.h"
#include "sim/hayes_modem.h"

namespace sim {

std::uint16_t key_for(char ch) {
  // Scan codes of a US keyboard, by the character's unshifted and shifted face.
  static constexpr const char* kFaces[][2] = {
      {"1234567890-=", "!@#$%^&*()_+"},
      {"qwertyuiop[]", "QWERTYUIOP{}"},
      {"asdfghjkl;'`", "ASDFGHJKL:\"~"},
      {"\\zxcvbnm,./", "|ZXCVBNM<>?"},
  };
  // Scan code of the first key in each row; the others follow consecutively. 'd' is two places
  // into the third row, so it gives 0x1E + 2 = 0x20 and the key 0x2064, and 'D' gives 0x2044.
  static constexpr std::uint8_t kFirstScan[] = {0x02, 0x10, 0x1E, 0x2B};
  const auto c = static_cast<unsigned char>(ch);
  const auto key = [c](unsigned scan) { return static_cast<std::uint16_t>(scan << 8 | c); };
  // These come before the Ctrl range below because backspace, tab, line feed and carriage return
  // also lie between 1 and 26 but have keys of their own here.
  switch (c) {
    case '\r': return keys::kEnter;
    case '\n': return key(0x1C);
    case '\b': return keys::kBackspace;
    case '\t': return keys::kTab;
    case 0x1B: return keys::kEscape;
    case ' ': return key(0x39);
    default: break;
  }
  if (c >= 1 && c <= 26) {  // Ctrl and a letter
    const char letter = static_cast<char>('a' + c - 1);
    // Takes the scan code of the letter and keeps the control character: 3 becomes 'c', whose key
    // is 0x2E63, and the result is 0x2E03. The recursion goes one level deep, since a letter is
    // not a control character.
    return static_cast<std::uint16_t>((key_for(letter) & 0xFF00) | c);
  }
  for (std::size_t row = 0; row < 4; ++row)
    for (const char* face : kFaces[row]) {
      // Zero is kept away from strchr, which would match the terminating null and yield a scan
      // code past the end of the row.
      if (const char* p = c ? std::strchr(face, c) : nullptr)
        return key(kFirstScan[row] + static_cast<unsigned>(p - face));
    }
  // Characters without a key on these rows, such as those above 0x7F, get scan code 0 and keep
  // their character.
  return key(0);
}

struct Script::Step {
  enum class Kind {
    // waits
    caller_screen,
    caller_bytes,
    local_screen,
    at,
    after,
    when,
    // actions
    type,
    keys,
    hang_up,
    drop_carrier,
    run,
  };
  Kind kind;
  CallerTerminal* term = nullptr;
  HayesModem* modem = nullptr;
  std::string text;
  // The moment to wait for in at, the length of the wait in after, and the delay per key in type.
  pc::Nanos time = 0;
  std::vector<std::uint16_t> keys;
  std::function<bool()> condition;
  std::function<void()> fn;

  // Relies on the waits standing before the actions in Kind, with when as the last of them.
  bool is_wait() const { return kind <= Kind::when; }
};

struct Script::Impl {
  // The wake timer has an empty handler: its expiry is all that is needed, as it gives the idle
  // hook another chance to look at the deadline.
  explicit Impl(pc::Machine& machine) : m(machine), wake(machine, [] {}) {}

  bool on_idle();
  void begin(const Step& s);
  bool satisfied(const Step& s) const;
  void act(const Step& s);
  const std::string& local_text() const;

  pc::Machine& m;
  std::vector<Step> steps;
  std::size_t pos = 0;
  bool begun = false;
  std::size_t bytes_mark = 0;  // caller_bytes: what had arrived when the wait began
  pc::Nanos deadline = 0;
  std::deque<std::uint16_t> held;  // keys waiting for room in the BIOS buffer
  CallerTerminal* typing = nullptr;  // the terminal still typing the last text
  pc::Timer wake;                  // brings the machine out of idle for a timed wait
  // The local text area as of a video generation: waits look at it at every idle.
  mutable std::string local;
  mutable std::uint64_t local_generation = 0;
  mutable bool local_valid = false;
};

Script::Script(pc::Machine& m)
    : impl_(std::make_unique<Impl>(m)),
      hook_(m.add_idle_hook([impl = impl_.get()] { return impl->on_idle(); })) {}

Script::~Script() = default;

// Runs as many steps as it can in one idle call and returns true if a key was pushed or an action
// carried out. A wait that is merely satisfied does not count.
bool Script::Impl::on_idle() {
  bool acted = false;
  pc::Keyboard& kb = m.keyboard();
  for (;;) {
    while (!held.empty() && kb.size() < pc::Keyboard::kCapacity) {
      kb.push(held.front());
      held.pop_front();
      acted = true;
    }
    // Keys left over mean the buffer is full, so the script stops here and resumes at a later
    // idle.
    if (!held.empty()) break;
    if (typing && typing->typing()) break;
    typing = nullptr;
    if (pos >= steps.size()) break;
    const Step& s = steps[pos];
    if (!begun) {
      begin(s);
      begun = true;
    }
    if (s.is_wait()) {
      // Leaves pos and begun as they are, so the next idle tests the same wait without resetting
      // its mark or deadline.
      if (!satisfied(s)) break;
    } else {
      act(s);
      acted = true;
    }
    ++pos;
    begun = false;
  }
  return acted;
}

void Script::Impl::begin(const Step& s) {
  switch (s.kind) {
    case Step::Kind::caller_bytes:
      bytes_mark = s.term->received().size();
      break;
    case Step::Kind::at:
    case Step::Kind::after:
      // An after step counts from the idle pass in which it becomes current. A deadline already
      // reached needs no timer, since satisfied() passes it at once.
      deadline = s.kind == Step::Kind::at ? s.time : m.now() + s.time;
      if (deadline > m.now()) wake.arm(deadline);
      break;
    default:
      break;
  }
}

const std::string& Script::Impl::local_text() const {
  const pc::Video& v = m.video();
  // The rows are read again only when the video generation has moved on.
  if (local_valid && local_generation == v.generation()) return local;
  local.clear();
  for (int r = 0; r <= 22; ++r) {
    if (r) local += '\n';
    local += v.row_text(r);
  }
  local_generation = v.generation();
  local_valid = true;
  return local;
}

bool Script::Impl::satisfied(const Step& s) const {
  switch (s.kind) {
    case Step::Kind::caller_screen:
      return s.term->contains(s.text);
    case Step::Kind::caller_bytes:
      // The whole match must lie after the mark: if "na" had arrived before the wait began, a
      // following "me:" does not satisfy "name:".
      return s.term->received().find(s.text, bytes_mark) != std::string::npos;
    case Step::Kind::local_screen:
      return local_text().find(s.text) != std::string::npos;
    case Step::Kind::at:
    case Step::Kind::after:
      return m.now() >= deadline;
    case Step::Kind::when:
      return s.condition();
    default:
      return true;
  }
}

void Script::Impl::act(const Step& s) {
  switch (s.kind) {
    case Step::Kind::type:
      s.term->type(s.text, s.time);
      // Remembered so that on_idle holds back the next step until this terminal has sent its keys.
      typing = s.term;
      break;
    case Step::Kind::keys:
      // Only queued here; the next pass of the loop in on_idle moves them into the keyboard
      // buffer.
      held.insert(held.end(), s.keys.begin(), s.keys.end());
      break;
    case Step::Kind::hang_up:
      s.term->hang_up();
      break;
    case Step::Kind::drop_carrier:
      s.modem->far_end_hang_up();
      break;
    case Step::Kind::run:
      s.fn();
      break;
    default:
      break;
  }
}

Script& Script::add(Step step) {
  // Steps can be added after the script has run out; done() then turns false until they are
  // finished.
  impl_->steps.push_back(std::move(step));
  return *this;
}

Script& Script::when_caller_sees(CallerTerminal& t, std::string text) {
  return add({Step::Kind::caller_screen, &t, nullptr, std::move(text), 0, {}, {}, {}});
}

Script& Script::when_caller_gets(CallerTerminal& t, std::string text) {
  return add({Step::Kind::caller_bytes, &t, nullptr, std::move(text), 0, {}, {}, {}});
}

Script& Script::when_local_shows(std::string text) {
  return add({Step::Kind::local_screen, nullptr, nullptr, std::move(text), 0, {}, {}, {}});
}

Script& Script::at(pc::Nanos t) {
  return add({Step::Kind::at, nullptr, nullptr, {}, t, {}, {}, {}});
}

Script& Script::after(pc::Nanos d) {
  return add({Step::Kind::after, nullptr, nullptr, {}, d, {}, {}, {}});
}

Script& Script::when(std::function<bool()> condition) {
  return add({Step::Kind::when, nullptr, nullptr, {}, 0, {}, std::move(condition), {}});
}

Script& Script::type(CallerTerminal& t, std::string text, pc::Nanos per_key) {
  return add({Step::Kind::type, &t, nullptr, std::move(text), per_key, {}, {}, {}});
}

Script& Script::press(std::uint16_t key) {
  return add({Step::Kind::keys, nullptr, nullptr, {}, 0, {key}, {}, {}});
}

Script& Script::press_text(std::string_view text) {
  std::vector<std::uint16_t> ks;
  for (const char c : text) ks.push_back(key_for(c));
  return add({Step::Kind::keys, nullptr, nullptr, {}, 0, std::move(ks), {}, {}});
}

Script& Script::hang_up(CallerTerminal& t) {
  return add({Step::Kind::hang_up, &t, nullptr, {}, 0, {}, {}, {}});
}

Script& Script::drop_carrier(HayesModem& modem) {
  return add({Step::Kind::drop_carrier, nullptr, &modem, {}, 0, {}, {}, {}});
}

Script& Script::run(std::function<void()> fn) {
  return add({Step::Kind::run, nullptr, nullptr, {}, 0, {}, {}, std::move(fn)});
}

bool Script::done() const {
  // Being past the last step is not enough, as its keys may still be queued or its text still
  // being typed.
  return impl_->pos >= impl_->steps.size() && impl_->held.empty() &&
         !(impl_->typing && impl_->typing->typing());
}

std::size_t Script::position() const { return impl_->pos; }

}  // namespace sim
