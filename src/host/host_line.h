// Host serial lines' shared part: the send budget, buffered non-blocking
// I/O on a host descriptor, and what a vanished device turns into. The tty
// and the RFC 2217 connection build on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/serial_line.h"

namespace host {

// Bytes per elapsed time at the configured rate, each taking its whole frame
// on the wire (start bit, data bits, parity, stop bits).
// Credit builds up while the line is quiet, to at most two batches, so a late
// wake-up loses no line time; after a refusal the sender comes back when a
// batch (about 10 ms) is available again.
class TxBudget {
 public:
  static constexpr pc::Nanos kBatch = 10 * pc::kMillisecond;

  explicit TxBudget(pc::Nanos now = 0, std::uint32_t bps = 115200);
  // A rate of 0 (the divisor not set) is taken as 115200; 8N1 frames.
  void set_rate(std::uint32_t bps);
  void set_frame(const pc::LineSettings& s);
  // Takes one byte's time if the credit allows it.
  bool take(pc::Nanos now);
  // When about a batch of credit is there again.
  pc::Nanos ready_at() const { return free_at_ + batch_; }
  // Everything taken has had its time on the wire.
  bool drained(pc::Nanos now) const { return now >= busy_until_; }
  // Bytes in one batch (at least 1).
  std::size_t batch_bytes() const { return batch_bytes_; }
  pc::Nanos char_time() const { return char_; }

 private:
  pc::Nanos char_ = 0;
  pc::Nanos batch_ = kBatch;
  pc::Nanos cap_ = 2 * kBatch;
  std::size_t batch_bytes_ = 1;
  pc::Nanos free_at_ = 0;     // the budget's clock: credit is now - free_at_
  pc::Nanos busy_until_ = 0;  // when the bytes taken so far have left the wire
};

// A serial line over a non-blocking host descriptor, registered with the
// machine. Received bytes are handed to the UART while it has room, the rest
// kept in a bounded buffer (and the descriptor left unread while it is full).
// Sent bytes go out in batches, against the budget; a descriptor that cannot
// take them holds the UART back until it is writable again. A descriptor that
// fails, hangs up or stops taking bytes for kStallLimit is a lost carrier:
// DCD off and every byte taken and dropped from then on.
class HostLine : public pc::SerialLine {
 public:
  static constexpr std::size_t kRxBuffer = 4096;
  static constexpr pc::Nanos kStallLimit = 30 * pc::kSecond;
  // CTS low for this long at a stretch is a modem that will never raise it.
  static constexpr pc::Nanos kCtsStallLimit = 30 * pc::kSecond;
  static constexpr pc::Nanos kFlushDelay = 2 * pc::kMillisecond;
  // How long closing a line waits for its last bytes to leave.
  static constexpr pc::Nanos kCloseDrain = 250 * pc::kMillisecond;
  // Modem lines that only a look tells (a tty's DCD) are looked at this
  // often however long the machine sleeps: waiting for their change
  // (TIOCMIWAIT) would take a thread, and the machine has none.
  static constexpr pc::Nanos kModemWatch = pc::kSecond;

  ~HostLine() override;
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

  bool try_send(std::uint8_t byte) override;
  pc::Nanos tx_ready_at() const override;
  bool tx_empty() const override;
  void rx_space_freed() override;

  // Writes what is buffered now, as far as the descriptor takes it.
  void flush();
  // The device or connection is gone (hang-up, error, stall).
  bool vanished() const { return vanished_; }
  int fd() const { return fd_; }
  const TxBudget& budget() const { return budget_; }
  // How the run log names this line when it fails ("/dev/ttyUSB0").
  void set_label(std::string label) { label_ = std::move(label); }

 protected:
  HostLine(pc::Machine& m, int fd, bool own_fd, bool socket);

  // Registers the descriptor and the hooks with the machine.
  void start();
  // Bytes read from the descriptor (at most the free room of the buffer).
  virtual void on_input(const std::uint8_t* data, std::size_t n) = 0;
  // How a data byte goes on the descriptor.
  virtual void encode(std::uint8_t byte, std::vector<std::uint8_t>& out) { out.push_back(byte); }
  // The other side asked us to hold back (RFC 2217 flow control).
  virtual bool tx_held() const { return false; }
  // Called on the machine's idle (at most every few milliseconds).
  virtual void on_idle() {}
  // At program end, after the last flush. The line may still be used after
  // it (the UART's last bytes), so nothing is closed or put back here.
  virtual void at_exit() {}

  // A received data byte, for the UART, with the LSR's error bits it came with.
  void deliver(std::uint8_t b, std::uint8_t lsr_errors = 0);
  // Bytes that must go out in order with the data and are never refused
  // (telnet answers, COM-PORT settings). Too much of it unsent ends the line.
  void queue_control(const std::vector<std::uint8_t>& bytes);
  // `why` (with errno text when `err` is set) goes to the run log.
  void vanish(const char* why = nullptr, int err = 0);
  void set_frame(const pc::LineSettings& s) { budget_.set_frame(s); }
  // A host call that failed without losing the line: told to the run log,
  // once while it keeps failing the same way.
  void report(const char* what, int err);
  // An RI seen on the port: the UART will see it at least once.
  void note_ring();
  // The modem lines were read from the device just now: the watch looks
  // again kModemWatch later, through read_modem_lines().
  void modem_lines_read();
  // Reads them again; true when they changed. Only lines that call
  // modem_lines_read() are asked.
  virtual bool read_modem_lines() { return false; }
  // Unregisters and closes the descriptor (if it is ours) ahead of the end.
  void close_fd();
  // The UART is to look at modem_status() again / may send again. Called
  // from the UART's own calls, the notice waits for the next instruction
  // boundary.
  void post_status_change();
  void post_tx_ready();
  // Modem-status bits as the UART should see them: an RI seen since the last
  // report shows once, and CTS is on where nothing would ever raise it.
  std::uint8_t report_status(std::uint8_t raw);
  // Waits in real time, at most `timeout`, for the descriptor and handles
  // what it brings (connecting, before the machine runs the line).
  void wait_io(pc::Nanos timeout);
  // Waits (in real time, at most `limit`) for the buffered bytes to leave.
  void drain_blocking(pc::Nanos limit);

  pc::Machine& m_;
  int fd_ = -1;

 private:
  bool accept(std::uint8_t byte);
  void on_ready(short revents);
  void read_input();
  void deliver_rx();
  void update_events();
  void dispatch();
  void exit_flush();
  bool out_full() const;

  bool own_fd_ = false;
  bool socket_ = false;
  int host_id_ = 0;
  pc::Hook idle_hook_;
  pc::Hook exit_hook_;

  std::array<std::uint16_t, kRxBuffer> rx_{};  // a byte, its LSR errors above it
  std::size_t rx_head_ = 0;
  std::size_t rx_count_ = 0;
  bool delivering_ = false;

  std::vector<std::uint8_t> out_;
  std::size_t out_off_ = 0;
  std::size_t batch_data_ = 0;  // data bytes since the last flush
  bool blocked_ = false;        // the descriptor said EAGAIN; waiting for POLLOUT
  bool refused_ = false;        // a byte was refused since the last tx-ready notice
  TxBudget budget_;

  bool vanished_ = false;
  std::string label_ = "the line";
  std::string last_report_;
  bool in_callback_ = false;
  std::uint8_t pending_ = 0;
  pc::Timer notify_timer_;
  pc::Timer flush_timer_;
  pc::Timer stall_timer_;
  pc::Timer modem_watch_;
  short events_ = -1;

  bool ri_pending_ = false;  // an RI the UART has not seen yet
  bool cts_low_ = false;
  pc::Nanos cts_low_since_ = 0;
};

}  // namespace host
