#include "app/recheck.h"

#include <cstdio>

#include "app/access.h"
#include "term/more.h"
#include "term/output.h"

std::uint8_t password_recheck() {
  std::int8_t tries = 0;
  clear_screen();
  do {
    set_color(color_bright_green);
    door_print("\r\nPlease enter password:", 0, 0);
    if (password_entry()) return 0;
    set_color(color_bright_red);
    door_print("\r\n Wrong Password! ", 1, 0);
    char left[40];
    std::snprintf(left, sizeof left, " Only %d tries left.\r\n", 4 - tries);
    set_color(color_bright_yellow);
    door_print(left, 1, 1);
    ++tries;
  } while (tries < 5);
  set_color(color_bright_white);
  door_print(" Sorry, you have failed to enter the correct password.", 1, 1);
  return 1;
}
