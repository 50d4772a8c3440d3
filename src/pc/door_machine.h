// The machine the door's service functions run on: one per process, the one
// built last. Only the service functions of src/pc reach it this way; every
// other part is handed its Machine&.
#pragma once

namespace pc {

class Machine;

Machine& door_machine();

}  // namespace pc
