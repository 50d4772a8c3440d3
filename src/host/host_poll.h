// The host descriptors a machine hears: the terminal, host lines, the shell's
// pty. The machine waits in them (ppoll) when its clock sleeps, and looks at
// them without waiting when the clock jumps or the door is busy.
#pragma once

#include <functional>
#include <vector>

#include "pc/machine.h"

namespace host {

class HostPoll : public pc::WaitSource {
 public:
  // Returns an id for set_events and remove.
  int add(int fd, short events, std::function<void(short)> on_ready);
  void set_events(int id, short events);
  void remove(int id);
  // Handles what is ready, waiting at most `timeout` of real time for it;
  // true when something was.
  bool poll(pc::Nanos timeout) override;
  bool empty() const override { return fds_.empty(); }

 private:
  struct Fd {
    int id;
    int fd;
    short events;
    std::function<void(short)> on_ready;
  };
  std::vector<Fd> fds_;
  int next_id_ = 1;
};

// The machine's host descriptors, given to it on first use.
HostPoll& host_poll(pc::Machine& m);

}  // namespace host
