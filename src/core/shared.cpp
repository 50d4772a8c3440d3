#include "core/door_handlers.h"
#include "core/flags.h"
#include "core/records.h"

CallerInfo caller_info;
PortSettings port_settings;

std::uint8_t dialing;
std::uint8_t hang_up_on_exit;
std::uint8_t dial_failed;
std::uint8_t hide_input;
std::uint8_t chat_active;
std::int32_t last_input_time;

DoorHandlers door_handlers;
