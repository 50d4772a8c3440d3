// What a GSM modem's error numbers mean, in words, and whose matter each is:
// +CMS ERROR (the message service: the network's causes 0-127, the SMS
// centre's 128-255, the modem's and SIM's 300-511, the maker's own from 512)
// and +CME ERROR (the modem and SIM, as AT+CPIN? answers).
#pragma once

namespace sms {

// Whose matter a failure is, for what the door does next.
enum class Blame : unsigned char {
  set_up,   // the sysop's: the SIM, its PIN, the SMS centre, the network account
  later,    // passing: the network or the SIM busy, a timeout; may go later
  number,   // the caller's number: another number may do
  message,  // the message as it was put: the door's or the modem's, not the caller's
  modem,    // the modem itself
};

struct ErrorMeaning {
  const char* words;  // "SIM PIN required"
  Blame blame;
};

ErrorMeaning cms_error(int code);
ErrorMeaning cme_error(int code);

}  // namespace sms
