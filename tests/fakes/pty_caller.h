// The caller at the master side of a pty whose slave is the door's line, run
// by the machine like any host descriptor: what the door writes reaches the
// caller's terminal, and what the caller types goes down the master. After
// each key it waits (in real time, briefly) until the key can be read on the
// slave, so that the door on the virtual clock does not idle past it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "pc/machine.h"
#include "sim/caller_terminal.h"

namespace fakes {

// Hands `take` everything a non-blocking pty master holds now. False once the
// master has ended (end of file, or an error other than "nothing yet":
// EAGAIN, or EIO while no slave is open).
bool read_master(int master, const std::function<void(std::string_view)>& take);

class PtyCaller : public sim::CallLink {
 public:
  // `master` stays the caller's; `slave` is any descriptor of the slave side
  // (the BBS's own handle), used only to see keys arrive.
  PtyCaller(pc::Machine& m, int master, int slave, sim::CallerTerminal& caller);
  ~PtyCaller();
  PtyCaller(const PtyCaller&) = delete;
  PtyCaller& operator=(const PtyCaller&) = delete;

  // The caller's modem drops the line: the master is closed.
  void hang_up();
  // Takes what the door wrote until the pty has been quiet a moment.
  void settle();

  // --- the terminal's side (sim::CallLink)
  void far_end_send(std::uint8_t byte) override;
  void far_end_hang_up() override { hang_up(); }

 private:
  void read_input();

  pc::Machine& m_;
  int master_;
  int slave_;
  sim::CallerTerminal& caller_;
  int host_id_ = 0;
};

}  // namespace fakes
