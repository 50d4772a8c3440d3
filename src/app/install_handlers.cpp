#include "app/install_handlers.h"

#include "app/run_end.h"
#include "core/door_handlers.h"
#include "door/keys.h"
#include "door/outcome.h"
#include "door/status.h"
#include "door/timelimit.h"

void install_door_handlers() {
  door_handlers.carrier_lost = on_carrier_lost;
  door_handlers.get_key = get_key;
  door_handlers.check_inactivity = check_inactivity;
  door_handlers.update_status_clock = update_status_clock;
  install_run_account();
}
