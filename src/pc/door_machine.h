// The machine the door's service functions run on: one per process, bound by
// whoever runs the door (the run's wiring, the check, a test) before its
// first service call. Only the service functions of src/pc reach it this way;
// every other part is handed its Machine&.
#pragma once

namespace pc {

class Machine;

// From now until another machine is bound or `m` is destroyed.
void bind_door_machine(Machine& m);
// Ends the process with a message when no machine is bound.
Machine& door_machine();

}  // namespace pc
