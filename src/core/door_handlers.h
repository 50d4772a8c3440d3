// What the lower layers hand up to the door. The application installs these
// at start, as the door installs its interrupt handlers, so that the serial
// driver and the text layer never name the code above them.
#pragma once

#include "core/key_codes.h"

struct DoorHandlers {
  // The serial driver found DCD off on the open port.
  void (*carrier_lost)();
  // The next key from either end, the sysop keys already carried out.
  KeyCode (*get_key)();
  // Ends the run when the caller has been silent too long.
  void (*check_inactivity)();
  // The status line's clock, redrawn when its minute has passed.
  void (*update_status_clock)();
};

extern DoorHandlers door_handlers;
