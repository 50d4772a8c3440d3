// Flags more than one layer of the door reads or raises.
#pragma once

#include <cstdint>

// Raised while the door itself makes the carrier drop or stay away (the dial,
// the hang-up at exit): a missing carrier then does not end the run.
extern std::uint8_t dialing;
// Raised when the line is to be hung up before the door hands back.
extern std::uint8_t hang_up_on_exit;
// Raised when the dial has failed: nobody is on the line and the modem is in
// command mode. The serial driver then keeps the line quiet while DCD is off.
extern std::uint8_t dial_failed;
// Raised while a field is entered blind: the editor echoes a period.
extern std::uint8_t hide_input;
// Raised while the sysop chats with the caller.
extern std::uint8_t chat_active;
// DOS calendar seconds of the caller's last key, for the inactivity limit.
extern std::int32_t last_input_time;
