// The door's side of a pty benchmark: a machine on the real clock with COM1
// (0x3F8, IRQ 4) on the slave of a pty, opened by the UART driver at 38400
// bit/s, 8 data bits, as the door opens its port.
#pragma once

#include <memory>
#include <string>

#include "bench_util.h"
#include "door/dropfile.h"
#include "host/line_factory.h"
#include "host/real_clock.h"
#include "host/uucp_lock.h"
#include "pc/door_machine.h"
#include "pc/machine.h"
#include "pc/uart.h"
#include "serial/com.h"

namespace bench {

class PtyDoor {
 public:
  // Lock files go to a folder of our own, never to the host's.
  PtyDoor(const std::string& slave, std::uint16_t rate) : port_(m_, 0x3F8, 4) {
    pc::bind_door_machine(m_);
    char tmpl[] = "/tmp/ringbak-bench-lock-XXXXXX";
    if (mkdtemp(tmpl)) lock_dir_ = tmpl;
    host::set_uucp_lock_dir(lock_dir_);
    line_ = host::open_line(m_, slave, &error_);
    if (!line_) return;
    port_.attach(line_.get());
    caller_info.port_index = 0;
    caller_info.port_rate = rate;
    if (com_open(1200, 4, 0x3F8) != 0) {
      error_ = "com_open failed";
      return;
    }
    if (com_set_line(0, 8) != 0) {
      error_ = "com_set_line failed";
      return;
    }
    ok_ = true;
  }
  ~PtyDoor() {
    com_close();
    port_.attach(nullptr);
    line_.reset();
    remove_folder(lock_dir_);
  }
  PtyDoor(const PtyDoor&) = delete;
  PtyDoor& operator=(const PtyDoor&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  pc::Machine& machine() { return m_; }
  // Until the UART and the line hold no byte.
  bool drain(pc::Nanos timeout) { return port_.drain_tx(timeout); }

 private:
  host::RealClock clock_;
  pc::Machine m_{clock_};
  pc::ComPort port_;
  std::unique_ptr<pc::SerialLine> line_;
  std::string lock_dir_;
  std::string error_;
  bool ok_ = false;
};

}  // namespace bench
