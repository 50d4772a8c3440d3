// The door's handlers for what the lower layers hand up, installed before the
// door starts.
#pragma once

void install_door_handlers();
