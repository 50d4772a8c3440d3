// What the lower layers hand up, installed before the door starts: the
// door's handlers (core/door_handlers.h), and the door's account of its run,
// which the PC's run record asks for at program end.
#pragma once

void install_door_handlers();
