#include "app/recheck.h"

#include <cstdio>
#include <cstring>

#include "app/config.h"
#include "core/flags.h"
#include "term/field.h"
#include "term/more.h"
#include "term/output.h"

int password_entry() {
  const char* password = callback_settings.door_password.c_str();
  char work_text[100];
  fill_blanks(work_text, static_cast<std::int16_t>(std::strlen(password) + 1));
  ++hide_input;
  input_field(work_text, "XXXXXXXXXXXX", 0, nullptr, 0);
  --hide_input;
  return std::strcmp(work_text, password) == 0;
}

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
    // tries counts from 0, so the first miss shows 4 left and the fifth shows 0.
    std::snprintf(left, sizeof left, " Only %d tries left.\r\n", 4 - tries);
    set_color(color_bright_yellow);
    door_print(left, 1, 1);
    ++tries;
  } while (tries < 5);
  set_color(color_bright_white);
  door_print(" Sorry, you have failed to enter the correct password.", 1, 1);
  return 1;
}
