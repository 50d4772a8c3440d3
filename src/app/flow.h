// The door's flow: the program entry, and the steps of a run in their order,
// each handing its result back here.
#pragma once

#include <cstdint>

// The run log begins with the door's start line, whenever its first line
// comes: the entry says so first, and so does a wiring that reads the
// configuration before the entry.
void begin_run_log();
// The door's program entry: one optional argument, the configuration path.
[[noreturn]] void ringbak_main(int argc, char** argv);
// The verification once the door has started, from the access check to the
// password asked again after the callback: the code the run ends with.
std::int16_t verify_caller();
