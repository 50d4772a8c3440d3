#include "pc/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "pc/console.h"
#include "pc/door_machine.h"
#include "pc/dos_files.h"
#include "pc/keyboard.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/run_log.h"
#include "pc/video.h"

namespace pc {
namespace {

Machine* g_door = nullptr;     // bound by whoever runs the door
Machine* g_handling = nullptr; // the machine whose vector table called the running handler

// While a handler runs, its machine is the one that called it.
class Handling {
 public:
  explicit Handling(Machine* m) : saved_(g_handling) { g_handling = m; }
  ~Handling() { g_handling = saved_; }
  Handling(const Handling&) = delete;
  Handling& operator=(const Handling&) = delete;

 private:
  Machine* saved_;
};

constexpr int kIdlePolls = 32;
// A wait with nothing due still ends now and then (at a tick, as every wake
// that no event brings): clocks keep their sums small.
constexpr Nanos kLongestSleep = 3600 * kSecond;
constexpr Nanos kDay = 86400 * kSecond;

std::int64_t floor_div(Nanos a, Nanos b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

void iret(Regs&) {}

// What the BIOS leaves at a hardware interrupt nobody claimed: acknowledge it.
void unclaimed_irq(Regs&) { Machine::of_handler().port_out(Pic::kCommand, 0x20); }

}  // namespace

std::string wall_time_text(Nanos wall, int fraction_digits) {
  const Nanos secs = floor_div(wall, kSecond);
  Nanos fraction = wall - secs * kSecond;
  for (int d = 9; d > fraction_digits; --d) fraction /= 10;
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%0*lld", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction_digits, static_cast<long long>(fraction));
  return buf;
}

Timer::Timer(Machine& m, std::function<void()> fn) : m_(m), fn_(std::move(fn)) {
  m_.timers_.push_back(this);
}

Timer::~Timer() {
  auto& v = m_.timers_;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void Timer::arm(Nanos due) {
  due_ = due;
  seq_ = ++m_.timer_seq_;
  armed_ = true;
  m_.next_due_ = std::min(m_.next_due_, due);
}

void Timer::cancel() { armed_ = false; }

Hook& Hook::operator=(Hook&& o) noexcept {
  if (this != &o) {
    reset();
    m_ = o.m_;
    id_ = o.id_;
    o.m_ = nullptr;
  }
  return *this;
}

void Hook::reset() {
  if (m_) m_->remove_hook(id_);
  m_ = nullptr;
}

Hook Machine::add_idle_hook(std::function<bool()> fn) {
  idle_hooks_.push_back(std::make_unique<HookEntry<std::function<bool()>>>(
      HookEntry<std::function<bool()>>{++hook_seq_, std::move(fn)}));
  return Hook(this, hook_seq_);
}

Hook Machine::add_exit_hook(std::function<void(int)> fn) {
  exit_hooks_.push_back(std::make_unique<HookEntry<std::function<void(int)>>>(
      HookEntry<std::function<void(int)>>{++hook_seq_, std::move(fn)}));
  return Hook(this, hook_seq_);
}

// While a list is walked an entry is only marked: the hook being called may
// be the one taken back, and its function must live until it returns.
void Machine::remove_hook(std::uint64_t id) {
  auto mark = [this, id](auto& list) {
    for (auto& e : list)
      if (e->id == id) {
        e->id = 0;
        hooks_removed_ = true;
        return true;
      }
    return false;
  };
  if (!mark(idle_hooks_)) mark(exit_hooks_);
  if (!walking_hooks_) drop_removed_hooks();
}

void Machine::drop_removed_hooks() {
  if (!hooks_removed_) return;
  hooks_removed_ = false;
  auto drop = [](auto& list) {
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& e) { return e->id == 0; }),
               list.end());
  };
  drop(idle_hooks_);
  drop(exit_hooks_);
}

Machine::Machine(Clock& clock) : clock_(clock) {
  pic_ = std::make_unique<Pic>();
  pit_ = std::make_unique<Pit>(*this);
  keyboard_ = std::make_unique<Keyboard>();
  for (auto& v : vectors_) v = &iret;
  for (int i = 8; i < 16; ++i) vectors_[i] = &unclaimed_irq;
  video_ = std::make_unique<Video>(*this);
  console_ = std::make_unique<Console>(*this);
  files_ = std::make_unique<DosFiles>();
  record_ = std::make_unique<RunRecord>(*this);
  vectors_[0x10] = &Video::bios_int10;
  map_ports(Pic::kCommand, 2, pic_.get());
  map_ports(Pit::kChannel2, 2, pit_.get());
  map_ports(Pit::kPortB, 1, pit_.get());
  bios_data_.bios_day = bios_data_.dos_day = floor_div(wall_now(), kDay);
  bios_data_.last_ticks_low = static_cast<std::uint16_t>(ticks_at(wall_now()));
}

Machine::~Machine() {
  if (g_door == this) g_door = nullptr;
}

void bind_door_machine(Machine& m) { g_door = &m; }

Machine& door_machine() {
  if (!g_door) {
    std::fputs("ringbak: a service of the PC was called with no machine bound for the door\n",
               stderr);
    std::abort();
  }
  return *g_door;
}

Machine& Machine::of_handler() { return g_handling ? *g_handling : door_machine(); }

void Machine::map_ports(std::uint16_t first, std::uint16_t count, IoDevice* dev) {
  for (unsigned p = first; p < first + count && p <= 0xFFFF; ++p) {
    const auto port = static_cast<std::uint16_t>(p);
    if (dev || ports_.get(port)) ports_.at(port) = dev;
  }
}

void Machine::unmap_ports(std::uint16_t first, std::uint16_t count) {
  map_ports(first, count, nullptr);
}

std::uint8_t Machine::port_in(std::uint16_t port) {
  IoDevice* d = ports_.get(port);
  const std::uint8_t v = d ? d->io_in(port) : 0xFF;
  if (port_log_on_) port_log_.push_back({now(), port, v, false});
  return v;
}

void Machine::port_out(std::uint16_t port, std::uint8_t value) {
  if (port_log_on_) port_log_.push_back({now(), port, value, true});
  if (IoDevice* d = ports_.get(port)) d->io_out(port, value);
}

void Machine::call_interrupt(std::uint8_t n, Regs& r) {
  const Handling h(this);
  vectors_[n](r);
}

// Every service call comes here: before the earliest armed timer is due
// there is nothing to look at.
void Machine::run_due_timers() {
  for (int guard = 0; guard < 100000; ++guard) {
    const Nanos t = now();
    if (t < next_due_) return;
    Timer* best = nullptr;
    Nanos later = kNever;  // the earliest armed timer but the one that runs
    for (Timer* tm : timers_) {
      if (!tm->armed_) continue;
      if (tm->due_ <= t &&
          (!best || tm->due_ < best->due_ || (tm->due_ == best->due_ && tm->seq_ < best->seq_))) {
        if (best) later = std::min(later, best->due_);
        best = tm;
      } else {
        later = std::min(later, tm->due_);
      }
    }
    next_due_ = later;
    if (!best) return;
    best->armed_ = false;
    best->fn_();
  }
}

void Machine::check_time_limit() {
  if (!exiting_ && now() >= time_limit_) exit(time_limit_code_);
}

void Machine::boundary() {
  if (idle_pending_) {
    idle_pending_ = false;
    // A deadline the program gave for its wait holds until it is due; the
    // program then looks and gives the next one.
    const Nanos rest = resting_until();
    if (rest > now())
      wait_for_event(rest);
    else
      idle();
  } else if (!delivering_ && clock_.runs_while_busy() && ++calls_since_host_poll_ >= 64) {
    // Busy while time runs: still hear the host every millisecond or so and
    // keep the display moving.
    calls_since_host_poll_ = 0;
    const Nanos n = now();
    if (n - last_host_poll_ >= kMillisecond) hear_host();
    if (display_) display_->busy_frame(*video_, n);
  }
  // A hardware interrupt handler's own steps leave the world where it was:
  // no device timers, no host input. On the PC a handler is over in
  // microseconds, long before the next character is off the wire; a line
  // refilled under it could keep its drain loop going and leave the device's
  // interrupt line high at its end, where the 8259 never sees another edge.
  // A handler that waits (its polls come up empty) idles, and the world moves.
  // One look at the clock for the common case: no timer due, no limit near.
  const Nanos t = now();
  if (!delivering_ && t >= next_due_) run_due_timers();
  if (t >= time_limit_) check_time_limit();
  while (if_ && !delivering_ && pic_->pending()) {
    const std::uint8_t vec = pic_->acknowledge();
    Regs r;
    ++delivering_;
    if_ = false;
    const Handling h(this);
    vectors_[vec](r);
    if_ = true;  // IRET restores the flags of the interrupted code
    --delivering_;
  }
}

void Machine::note_empty_poll() {
  if (++empty_polls_ >= kIdlePolls) {
    empty_polls_ = 0;
    idle_pending_ = true;
  }
}

void Machine::idle(Nanos until) {
  const Nanos n = now();
  wait_for_event(std::min(next_tick_boundary(n), std::max(until, n)));
}

void Machine::rest(Nanos until) {
  if (!deadline_sleep_) {
    idle(until);
    return;
  }
  wait_for_event(std::max(until, now()));
}

void Machine::rest_until(Nanos at) {
  // Far enough to be never; the sum with the wall time must not overflow.
  rest_until_ = at >= kNever / 4 ? kNever : tick_boundary_from(at);
}

void Machine::wait_for_event(Nanos cap) {
  bool acted = false;
  // Hooks added meanwhile wait for the next idle.
  ++walking_hooks_;
  for (std::size_t i = 0, n = idle_hooks_.size(); i < n; ++i)
    if (idle_hooks_[i]->id) acted |= idle_hooks_[i]->fn();
  if (!--walking_hooks_) drop_removed_hooks();
  if (display_) display_->idle_frame(*video_, now());
  if (acted) return;
  Nanos deadline = std::min(cap, tick_boundary_from(now() + kLongestSleep));
  for (Timer* tm : timers_)
    if (tm->armed_) deadline = std::min(deadline, tm->due_);
  deadline = std::min(deadline, time_limit_);
  ++sleeps_;
  clock_.wait_until(deadline, wait_source_.get());
  last_host_poll_ = now();
  run_due_timers();
  check_time_limit();
}

void Machine::write_stderr(const std::string& line) {
  if (stderr_writer_) {
    stderr_writer_(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

void Machine::hear_host() {
  if (wait_source_) wait_source_->poll(0);
  last_host_poll_ = now();
}

void Machine::exit(int code) {
  if (!exiting_) {
    exiting_ = true;
    ++walking_hooks_;
    for (std::size_t i = exit_hooks_.size(); i-- > 0;)
      if (exit_hooks_[i]->id) exit_hooks_[i]->fn(code);
    if (!--walking_hooks_) drop_removed_hooks();
    files_->flush_all();
    code = record_->finish(code);
    if (display_) {
      display_->present(*video_, true);
      display_->restore();
    }
    if (exit_handler_) exit_handler_(code);
  }
  std::exit(code & 0xFF);
}

// Ticks are counted from whole microseconds, which keeps the products in 64 bits.
std::uint32_t Machine::ticks_at(Nanos wall) const {
  const Nanos in_day_us = (wall - floor_div(wall, kDay) * kDay) / kMicrosecond;
  const auto t = static_cast<std::uint32_t>(in_day_us * kPitInputHz / (std::int64_t{kPitCyclesPerTick} * 1'000'000));
  return std::min<std::uint32_t>(t, kTicksPerDay - 1);
}

Nanos Machine::next_tick_boundary(Nanos mono) const {
  const Nanos wall = clock_.wall_origin() + mono;
  const Nanos in_day = wall - floor_div(wall, kDay) * kDay;
  const std::int64_t t = ticks_at(wall) + 1;
  Nanos at = t >= kTicksPerDay
                 ? kDay
                 : (t * kPitCyclesPerTick * 1'000'000 + kPitInputHz - 1) / kPitInputHz * kMicrosecond;
  if (at <= in_day) at = in_day + kMicrosecond;
  return mono + (at - in_day);
}

std::int64_t Machine::day_now() const { return floor_div(wall_now(), kDay); }

void Machine::sync_bios_day() { bios_data_.sync_day(day_now()); }

}  // namespace pc
