// The number's check between the entry and the pre-call screen: the
// sysop's policy on which numbers are called back, and the record of
// callbacks every node shares. The caller is never hung up for a number
// that will not be dialed.
#pragma once

#include <cstdint>
#include <string>

#include "app/callback.h"
#include "policy/policy_file.h"
#include "policy/verdict.h"

// The policy the wiring read before anything was drawn, and the security
// level a verified caller is raised to in the drop file (0: the drop file is
// never written). Without a call the defaults hold.
void set_callback_policy(const policy::Policy& policy, int verified_level);

// The refused numbers a run takes before it ends.
constexpr int kMaxRefusedNumbers = 3;

enum class NumberCheck : std::uint8_t {
  call,       // the number may be dialed; its row, if any, is in the record
  ask_again,  // refused, and the caller was told why: another number may do
  end_run,    // refused, and the run's outcome says why: no number will do
};

// Judges the number and tells the caller of a refusal, in bright red. In
// local mode nothing is dialed: the form and kind are judged, and the record
// is neither read nor written.
NumberCheck check_callback_number(const CallbackNumber& number);
// The same for a number to be sent a code by text message: a mobile number,
// its row in the record marked as a text's.
NumberCheck check_number(const CallbackNumber& number, policy::Method method);

// The number the last check allowed, in international form ("+12125551234").
const std::string& allowed_number();

// The policy in force.
const policy::Policy& door_policy();

// The run's row, finished now with `outcome` (the send for it failed), so
// that another number takes a row of its own.
void finish_number_row(const char* outcome);
// A number the GSM modem could not reach counts as a refused one: true
// while another may be asked for (kMaxRefusedNumbers in all).
bool another_number_allowed();
