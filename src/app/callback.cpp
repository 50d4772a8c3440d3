#include "app/callback.h"

#include "door/outcome.h"
#include "policy/number_form.h"
#include "serial/timing.h"
#include "term/field.h"
#include "term/more.h"
#include "term/output.h"

bool ask_after_welcome(const char* question) {
  char answer[2] = " ";
  clear_screen();
  show_file("WELCOME");
  set_color(color_bright_cyan);
  door_print(question, 0, 0);
  input_field(answer, "X", 0, nullptr, 0);
  return !(answer[0] == 'N' && answer[1] == 0);
}

CallbackNumber enter_phone_number(const char* prompt) {
  char work_text[14];
  set_color(color_bright_white);
  fill_blanks(work_text, 14);
  door_print(prompt, 0, 0);
  input_field(work_text, "(999)999-9999", 0, phone_validator, 0);
  CallbackNumber number;
  number.callback_number.assign(work_text);
  number.area_code.assign(work_text + 1, 3);
  log_number(number.callback_number.c_str());
  return number;
}

bool ask_callback() { return ask_after_welcome("Do you wish to be called back? (Y/n) "); }

CallbackNumber enter_callback_number() { return enter_phone_number("Enter number to call: "); }

void show_precall_screen(const CallbackNumber& number) {
  clear_screen();
  show_file("precal");
  set_color(color_bright_cyan);
  door_print(" You will be called at ", 0, 0);
  door_print(number.callback_number.c_str(), 0, 1);
  new_lines(1);
  press_any_key();
  wait_ticks(18);
}

// The field's own rules, then the plan's: an area code or exchange that
// would reach an operator, a prefix or a service code is typed again.
std::int16_t phone_validator(const char* text) {
  const policy::FormCheck form = policy::check_number_form(text);
  if (form.bell) sound_bell();
  return static_cast<std::int16_t>(form.resume_at);
}
