// The virtual PC: one machine per process, owning its devices. Door code never
// sees this class; it reaches the machine through the service functions of pc.h.
// Bridges (host/, sim/) and tests build a Machine and plug devices into it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/bios_data.h"
#include "pc/regs.h"
#include "pc/ticks.h"

namespace pc {

using Nanos = std::int64_t;
constexpr Nanos kMicrosecond = 1'000;
constexpr Nanos kMillisecond = 1'000'000;
constexpr Nanos kSecond = 1'000'000'000;
constexpr Nanos kNever = INT64_MAX;

// A moment of the machine's wall time (local time already) as
// "YYYY-MM-DD HH:MM:SS.fff", with `fraction_digits` (1 to 9) of the second.
std::string wall_time_text(Nanos wall, int fraction_digits);

// What the machine hears while it waits (the host's descriptors), handed to
// it by a bridge.
class WaitSource {
 public:
  virtual ~WaitSource() = default;
  // Handles what is ready, waiting at most `timeout` of real time for it;
  // true when something was.
  virtual bool poll(Nanos timeout) = 0;
  virtual bool empty() const = 0;
};

// Monotonic time since the machine started, plus the local wall time at that start.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Nanos now() const = 0;
  // Nothing is due before `deadline`. A real clock sleeps until then in the
  // source (or until it brings something); a virtual clock jumps there and
  // lets the source hand over what is ready without waiting.
  virtual void wait_until(Nanos deadline, WaitSource* source) = 0;
  // Whether time passes while the door computes: then the host is heard and
  // the screen drawn now and then even while the door never waits.
  virtual bool runs_while_busy() const = 0;
  // Virtual clocks jump here; a real clock ignores it (time moves by itself).
  virtual void advance_to(Nanos t) = 0;
  // Local wall time at monotonic 0, as nanoseconds since 1970-01-01 00:00 local.
  virtual Nanos wall_origin() const = 0;
};

// A device on the I/O port bus.
class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual std::uint8_t io_in(std::uint16_t port) = 0;
  virtual void io_out(std::uint16_t port, std::uint8_t value) = 0;
};

class Machine;

// A 64 Ki-entry table by port number whose 256-entry pages are made on the
// first write: a machine uses a few dozen ports, and a new machine per run
// should not clear half a megabyte.
template <typename T>
class PortTable {
 public:
  T get(std::uint16_t port) const {
    const auto& page = pages_[port >> 8];
    return page ? (*page)[port & 0xFF] : T{};
  }
  T& at(std::uint16_t port) {
    auto& page = pages_[port >> 8];
    if (!page) page = std::make_unique<std::array<T, 256>>();
    return (*page)[port & 0xFF];
  }

 private:
  std::array<std::unique_ptr<std::array<T, 256>>, 256> pages_{};
};

// A one-shot timer owned by a device. Re-arming from its own handler with
// due() + period keeps a periodic timer from drifting.
class Timer {
 public:
  Timer(Machine& m, std::function<void()> fn);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  void arm(Nanos due);
  void cancel();
  bool armed() const { return armed_; }
  Nanos due() const { return due_; }

 private:
  friend class Machine;
  Machine& m_;
  std::function<void()> fn_;
  Nanos due_ = 0;
  std::uint64_t seq_ = 0;
  bool armed_ = false;
};

// A hook of the machine's (idle or exit) is taken back when its handle goes,
// so a bridge that holds it as a member is never called after its end. Like
// a Timer, a handle must not outlive its machine. Taking a hook back while
// the machine runs its hooks (from one of them) is safe: it is not called
// again.
class Hook {
 public:
  Hook() = default;
  Hook(Hook&& o) noexcept : m_(o.m_), id_(o.id_) { o.m_ = nullptr; }
  Hook& operator=(Hook&& o) noexcept;
  ~Hook() { reset(); }
  Hook(const Hook&) = delete;
  Hook& operator=(const Hook&) = delete;
  // Takes the hook back now.
  void reset();
  explicit operator bool() const { return m_ != nullptr; }

 private:
  friend class Machine;
  Hook(Machine* m, std::uint64_t id) : m_(m), id_(id) {}
  Machine* m_ = nullptr;
  std::uint64_t id_ = 0;
};

class Pic;
class Pit;
class Keyboard;
class Video;
class Console;
class DosFiles;
class Display;
class RunRecord;
class Trace;

// Something that runs a command interpreter for DOS exec (the sysop's shell).
// Returns the interpreter's exit status, or -1 when it cannot be started.
using ShellRunner = std::function<int(const char* command_line)>;

class Machine {
 public:
  explicit Machine(Clock& clock);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Clock& clock() { return clock_; }
  Nanos now() const { return clock_.now(); }
  // Program end (exit() below) has begun.
  bool exiting() const { return exiting_; }

  // --- devices owned by the machine
  Pic& pic() { return *pic_; }
  Pit& pit() { return *pit_; }
  Keyboard& keyboard() { return *keyboard_; }
  Video& video() { return *video_; }
  Console& console() { return *console_; }
  DosFiles& files() { return *files_; }
  // The run log's record (run_log.h).
  RunRecord& record() { return *record_; }

  // --- port bus; an address with no device reads 0xFF
  void map_ports(std::uint16_t first, std::uint16_t count, IoDevice* dev);
  void unmap_ports(std::uint16_t first, std::uint16_t count);
  std::uint8_t port_in(std::uint16_t port);
  // Records a read of the port: true when it gave the same value as the
  // last read of that port (a poll that learnt nothing).
  bool port_read_unchanged(std::uint16_t port, std::uint8_t value) {
    std::uint8_t& last = last_in_.at(port);
    const bool same = last == value;
    last = value;
    return same;
  }
  void port_out(std::uint16_t port, std::uint8_t value);

  struct PortIo {
    Nanos t;
    std::uint16_t port;
    std::uint8_t value;
    bool out;
  };
  void set_port_log(bool on) { port_log_on_ = on; }
  const std::vector<PortIo>& port_log() const { return port_log_; }
  void clear_port_log() { port_log_.clear(); }

  // --- CPU interrupt flag and vector table
  bool interrupts_enabled() const { return if_; }
  void set_interrupts_enabled(bool on) { if_ = on; }
  Isr vector(std::uint8_t n) const { return vectors_[n]; }
  void set_vector(std::uint8_t n, Isr fn) { vectors_[n] = fn; }
  // Software interrupt through the vector table.
  void call_interrupt(std::uint8_t n, Regs& r);
  // The machine whose vector table called the handler that runs now, or,
  // for one called straight from the door's main line, the door's machine.
  // Handlers are plain functions, as in a PC's vector table; the BIOS's own
  // reach their PC through this.
  static Machine& of_handler();

  // --- the instruction boundary: every service call starts here. Inside a
  // hardware interrupt handler it runs no device timers and hears no host
  // descriptors; those wait for the handler to return (or to idle).
  void boundary();
  // A poll that found nothing new. After a run of them the machine idles.
  void note_empty_poll();
  // Any byte moved (input or output): the door is busy, not waiting, and
  // the deadline it gave for its wait is over.
  void note_activity() {
    empty_polls_ = 0;
    rest_until_ = 0;
  }
  // Wait for the next event: tick boundary, timer, host input, or `until`
  // when it comes first.
  void idle(Nanos until = kNever);
  // The same for a program that gave `until` itself, or waits for input
  // alone (kNever): no tick boundary wakes it (BIOS read key, the idle wait).
  void rest(Nanos until);

  // --- the deadline a polling program gives for its wait
  // Until `at` nothing the program shows or decides can change but by input
  // or a device: the idle rule sleeps until the first tick boundary at or
  // after it instead of the next one. Taken back by any byte moved and by a
  // read of the tick counter (a loop that counts ticks sees every one).
  void rest_until(Nanos at);
  void end_rest() { rest_until_ = 0; }
  // When the idle rule would wake next with nothing else due (0: at the next tick).
  Nanos resting_until() const { return deadline_sleep_ ? rest_until_ : 0; }
  // Off, every wait of the machine ends at the next tick boundary, deadlines
  // given or not: tests compare what the program does both ways.
  void set_deadline_sleep(bool on) { deadline_sleep_ = on; }
  bool deadline_sleep() const { return deadline_sleep_; }
  // Waits the clock took (not those a hook that acted cut short).
  std::uint64_t sleeps() const { return sleeps_; }

  // --- hooks for bridges
  // Called when the machine is about to idle (scripts read screens here). A
  // hook that acted (typed a key, sent a byte) returns true: time then stands
  // still so that the door sees it first. The hook lasts as long as the handle.
  [[nodiscard]] Hook add_idle_hook(std::function<bool()> fn);
  // What the machine hears while it waits (host/host_poll.h gives it the
  // host's descriptors), and every millisecond or so while the door is busy
  // on a clock that runs meanwhile.
  void set_wait_source(std::unique_ptr<WaitSource> s) { wait_source_ = std::move(s); }
  WaitSource* wait_source() { return wait_source_.get(); }

  // The ports' trace (trace.h); null, the default, for none.
  void set_trace(Trace* t) { trace_ = t; }
  Trace* trace() const { return trace_; }

  void set_display(Display* d) { display_ = d; }
  Display* display() { return display_; }
  void set_shell_runner(ShellRunner r) { shell_ = std::move(r); }
  const ShellRunner& shell_runner() const { return shell_; }
  // Where the program's standard error goes: the operator's words, one line
  // a call. Without one they go to the host's standard error.
  void set_stderr_writer(std::function<void(const std::string&)> fn) { stderr_writer_ = std::move(fn); }
  void write_stderr(const std::string& line);

  // Program end. Hooks run first (last added first), then the DOS files are
  // flushed, the run record writes its closing line and settles the exit
  // status, then the display is put back and the exit handler runs with that
  // status; it must not return (the default one calls std::exit).
  [[nodiscard]] Hook add_exit_hook(std::function<void(int)> fn);
  void set_exit_handler(std::function<void(int)> fn) { exit_handler_ = std::move(fn); }
  [[noreturn]] void exit(int code);

  // Virtual-time bound for tests: when now() passes it, the run is ended with
  // the given code through the exit path.
  void set_time_limit(Nanos limit, int code) { time_limit_ = limit; time_limit_code_ = code; }

  // BIOS tick arithmetic (pc/ticks.h).
  Nanos wall_now() const { return clock_.wall_origin() + clock_.now(); }
  std::uint32_t ticks_at(Nanos wall) const;
  Nanos next_tick_boundary(Nanos mono) const;
  // The first tick boundary at or after `mono`.
  Nanos tick_boundary_from(Nanos mono) const { return next_tick_boundary(mono - 1); }

  BiosData& bios_data() { return bios_data_; }
  // Days since 1970 of the local wall time now.
  std::int64_t day_now() const;
  // Raises the BIOS midnight flag when midnight has passed.
  void sync_bios_day();

 private:
  friend class Timer;
  friend class Hook;
  template <typename Fn>
  struct HookEntry {
    std::uint64_t id;  // 0: taken back, dropped once no hook list is walked
    Fn fn;
  };
  // Entries stay where they are while the lists grow: a hook that adds one
  // is never moved while it runs.
  template <typename Fn>
  using HookList = std::vector<std::unique_ptr<HookEntry<Fn>>>;
  void remove_hook(std::uint64_t id);
  void drop_removed_hooks();
  void run_due_timers();
  void check_time_limit();
  void hear_host();
  // Hooks, a frame, then the clock's wait until `cap` or what comes first.
  void wait_for_event(Nanos cap);

  Clock& clock_;
  std::unique_ptr<Pic> pic_;
  std::unique_ptr<Pit> pit_;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<Video> video_;
  std::unique_ptr<Console> console_;
  std::unique_ptr<DosFiles> files_;
  std::unique_ptr<RunRecord> record_;
  BiosData bios_data_;

  PortTable<IoDevice*> ports_;
  bool port_log_on_ = false;
  std::vector<PortIo> port_log_;

  bool if_ = true;
  int delivering_ = 0;
  std::array<Isr, 256> vectors_{};

  std::vector<Timer*> timers_;
  std::uint64_t timer_seq_ = 0;
  Nanos next_due_ = kNever;  // no armed timer is due before this

  int empty_polls_ = 0;
  bool idle_pending_ = false;
  Nanos rest_until_ = 0;  // a tick boundary; 0: none given
  bool deadline_sleep_ = true;
  std::uint64_t sleeps_ = 0;
  std::uint32_t calls_since_host_poll_ = 0;
  Nanos last_host_poll_ = 0;

  HookList<std::function<bool()>> idle_hooks_;
  HookList<std::function<void(int)>> exit_hooks_;
  std::uint64_t hook_seq_ = 0;
  int walking_hooks_ = 0;  // hook lists being walked (hooks may idle)
  bool hooks_removed_ = false;
  PortTable<std::uint8_t> last_in_;
  std::unique_ptr<WaitSource> wait_source_;

  Display* display_ = nullptr;
  Trace* trace_ = nullptr;
  ShellRunner shell_;
  std::function<void(const std::string&)> stderr_writer_;

  std::function<void(int)> exit_handler_;
  bool exiting_ = false;
  Nanos time_limit_ = kNever;
  int time_limit_code_ = 0;
};

// The host or simulated screen that shows the video buffer.
class Display {
 public:
  virtual ~Display() = default;
  // Draw what changed. `idle` is true when the door is waiting.
  virtual void present(const Video& video, bool idle) = 0;
  // Put the terminal back as it was (program end, signals).
  virtual void restore() {}

  // The door waits: draw now.
  void idle_frame(const Video& video, Nanos now) {
    last_frame_ = now;
    present(video, true);
  }
  // The door is busy (output runs): a frame every few tens of milliseconds,
  // never one per character.
  void busy_frame(const Video& video, Nanos now) {
    if (now - last_frame_ < kBusyFrame) return;
    last_frame_ = now;
    present(video, false);
  }

 private:
  static constexpr Nanos kBusyFrame = 30 * kMillisecond;
  Nanos last_frame_ = 0;
};

}  // namespace pc
