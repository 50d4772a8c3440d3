// Descriptors the door was handed (the BBS's modem tty, the caller's
// socket): how they were before the door took them, put back when the door
// is done with them, or at the latest when the process exits, so that the
// BBS gets its descriptor back in its own mode, blocking, however the door
// ended.
#pragma once

#include <termios.h>

namespace host {

struct InheritedFd {
  int fd = -1;
  bool tty = false;  // `tio` holds its terminal settings
  termios tio{};
  int flags = 0;     // its file status flags
};

// Kept until forget_inherited(); put back at process exit by this process
// (a forked child leaves its parent's descriptors alone).
void remember_inherited(const InheritedFd& r);
void forget_inherited(int fd);
// The settings and flags back on the descriptor now.
void put_back_inherited(const InheritedFd& r);

}  // namespace host
