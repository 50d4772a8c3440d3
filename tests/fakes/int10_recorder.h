// Handlers that sit in front of the video BIOS at INT 10h and record every
// call. A vector holds a plain function, so what they record is kept here,
// one recording at a time.
#pragma once

#include <vector>

#include "pc/machine.h"
#include "pc/regs.h"

namespace fakes::int10 {

// Puts `front` at 0x10 before the handler there now, and starts a new recording.
void install(pc::Machine& m, pc::Isr front);
// Puts the handler that was there back.
void uninstall(pc::Machine& m);
// The calls recorded since install.
std::vector<pc::Regs>& calls();
// The handler that was at 0x10 when install ran.
void bios(pc::Regs& r);

// Records the call and passes it on.
void recorder(pc::Regs& r);
// Records the call and drops it: nothing may reach the screen another way.
void swallow(pc::Regs& r);

}  // namespace fakes::int10
