#include "app/dialer.h"

#include <cstring>
#include <string>
#include <string_view>

#include "app/callback.h"
#include "app/config.h"
#include "door/dropfile.h"
#include "door/outcome.h"
#include "pc/run_log.h"
#include "serial/com.h"
#include "serial/timing.h"
#include "term/output.h"

namespace {

// The modem's last answer, as read_modem_reply collected it.
char modem_reply[101];

constexpr int kPasses = 1080;       // about a minute of listening after a dial
constexpr int kRedialPasses = 540;  // a refused call is given about 30 seconds
constexpr int kReadPause = 54;      // the sysop reads a message before the screen clears

// Drop DTR for a moment so the modem lets go of the line.
void pulse_dtr() {
  set_dtr(0);
  wait_ticks(18);
  set_dtr(1);
}

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// Where the modem's own words in modem_reply end, and where what follows them
// begins: after the line that says CONNECT the far end is on line, and the
// rest is its typing. Without such a line a reply read after the carrier came
// up is all the far end's (a quiet or numeric modem says nothing the door can
// tell from typing), one read before it all the modem's.
void split_reply(bool online, std::size_t* words_end, std::size_t* rest_begin) {
  const std::size_t n = std::strlen(modem_reply);
  for (std::size_t at = 0; at < n;) {
    std::size_t end = at;
    while (end < n && !is_line_end(modem_reply[end])) ++end;
    char line[sizeof modem_reply] = {};
    std::memcpy(line, modem_reply + at, end - at);
    if (find_nocase(line, "CONNECT")) {
      *words_end = end;
      if (end < n && modem_reply[end] == '\r') ++end;
      if (end < n && modem_reply[end] == '\n') ++end;
      *rest_begin = end;
      return;
    }
    at = end + 1;
  }
  *words_end = *rest_begin = online ? 0 : n;
}

// The log keeps the modem's words, quoted, and only the count of the far
// end's bytes: a password typed ahead of the prompt is never written down.
void log_reply(bool online) {
  std::size_t words_end = 0, rest_begin = 0;
  split_reply(online, &words_end, &rest_begin);
  std::size_t begin = 0;
  while (begin < words_end && (is_line_end(modem_reply[begin]) || modem_reply[begin] == ' ')) ++begin;
  while (words_end > begin && (is_line_end(modem_reply[words_end - 1]) || modem_reply[words_end - 1] == ' '))
    --words_end;
  const std::size_t rest = std::strlen(modem_reply) - rest_begin;
  if (begin == words_end && rest == 0) return;
  std::string line =
      "modem " + pc::quote_text(pc::text_from_dos(std::string_view(modem_reply + begin, words_end - begin)));
  if (rest > 0) line += ", then " + std::to_string(rest) + (rest == 1 ? " byte" : " bytes") + " not logged";
  pc::log_note(line.c_str());
}

// The sysop sees the reply as it came; `online`: read after the carrier came up.
void show_reply(bool online) {
  local_puts(color_bright_green);
  screen_puts(modem_reply);
  log_reply(online);
  local_puts("\r\n");
}

bool reply_says_wait() {
  return find_nocase(modem_reply, "CONNECT") || find_nocase(modem_reply, "RINGING") ||
         find_nocase(modem_reply, "OK");
}

// The dial string is built in the prefix's own field: prefix, then "1" and
// the area code for a call out of the local area, then the seven digits as
// typed. False when it does not fit: a cut number would ring a stranger.
bool build_dial_string(const CallbackNumber& number) {
  FixedText<24>& dial = callback_settings.dial_prefix;
  const FixedText<3>& area_code = number.area_code;
  const FixedText<13>& callback_number = number.callback_number;
  char digits[16] = {};
  std::size_t n = 0;
  if (std::strcmp(area_code.c_str(), callback_settings.local_area.c_str()) != 0) {
    digits[n++] = '1';
    for (int i = 0; i < 3; ++i) digits[n++] = area_code[static_cast<std::size_t>(i)];
  }
  for (int i = 5; i <= 7; ++i) digits[n++] = callback_number[static_cast<std::size_t>(i)];
  for (int i = 9; i <= 12; ++i) digits[n++] = callback_number[static_cast<std::size_t>(i)];
  const std::size_t prefix = dial.length();
  if (prefix + n > FixedText<24>::capacity) return false;
  std::memcpy(dial.data() + prefix, digits, n);
  dial[prefix + n] = 0;
  return true;
}

}  // namespace

void send_modem_command(const char* text) {
  com_puts(text);
  com_puts("\r");
  local_puts(color_bright_white);
  local_puts(text);
  local_puts("\r\n");
}

std::int16_t read_modem_reply() {
  if (com_rx_empty()) return 0;
  std::memset(modem_reply, 0, 100);
  wait_ticks(18);
  for (int n = 0; n < 100; ++n) {
    const int c = com_getc();
    if (c == -1) break;
    modem_reply[n] = static_cast<char>(c);
  }
  return 1;
}

std::uint8_t find_nocase(const char* text, const char* pattern) {
  const auto n = static_cast<std::uint8_t>(std::strlen(pattern));
  const auto m = static_cast<std::uint8_t>(std::strlen(text));
  if (n == 0 || m == 0 || n > m) return 0;
  auto fold = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
  for (unsigned s = 0; s + n <= m; ++s) {
    unsigned i = 0;
    while (i < n && fold(static_cast<unsigned char>(text[s + i])) ==
                        fold(static_cast<unsigned char>(pattern[i])))
      ++i;
    if (i == n) return static_cast<std::uint8_t>(s + 1);
  }
  return 0;
}

std::uint8_t dial_caller(const CallbackNumber& number) {
  if (caller_info.local_mode) return 1;
  // Known before the caller is cut off: a call that cannot be made keeps the
  // caller on the line. Nothing is hung up, so neither flag goes up: losing
  // that caller ends the run as on any prompt.
  if (!build_dial_string(number)) {
    log_outcome(Outcome::failed_dial, "the dial string does not fit its 24 characters");
    local_puts(color_bright_red);
    local_puts("\r\nDial String Too Long!\r\n");
    wait_ticks(kReadPause);
    return 0;
  }
  // From the hang-up on, the carrier is down by the door's own doing until a
  // connection comes.
  ++dialing;
  pulse_dtr();
  send_modem_command("ATH1");
  wait_ticks(180);
  send_modem_command("ATH0");
  wait_ticks(18);
  for (std::int16_t a = 0; a < callback_settings.dial_attempts; ++a) {
    com_flush_rx();
    if (ring_indicated()) {
      pulse_dtr();
      wait_ticks(18);
      send_modem_command("ATH1");
      wait_ticks(18);
      send_modem_command("ATH0");
      wait_ticks(18);
    }
    log_attempt(a + 1);
    send_modem_command(callback_settings.dial_prefix.c_str());
    for (int j = 1; j <= kPasses; ++j) {
      wait_ticks(1);
      if (carrier_present()) {
        if (callback_settings.connect_delay != 0)
          wait_ticks(static_cast<std::int16_t>(18 * callback_settings.connect_delay));
        // Nothing new: the last reply is shown again, as it was read.
        const bool fresh = read_modem_reply() == 1;
        show_reply(fresh);
        com_flush_rx();
        --dialing;
        return 1;
      }
      if (read_modem_reply() == 1) {
        show_reply(false);
        if (!reply_says_wait()) {
          // Busy, no answer, no dial tone: hang up and give the line a rest
          // until about 30 seconds after the dial.
          pulse_dtr();
          wait_ticks(18);
          send_modem_command("ATH1");
          wait_ticks(static_cast<std::int16_t>(kRedialPasses - j));
          send_modem_command("ATH0");
          wait_ticks(18);
          break;
        }
      }
      if (j >= kPasses) {
        pulse_dtr();
        wait_ticks(18);
        local_puts(color_bright_cyan);
        local_puts("\r\nRinging Timeout\r\n\r\n");
        send_modem_command("ATH1");
        wait_ticks(90);
        send_modem_command("ATH0");
        wait_ticks(18);
      }
    }
  }
  // The modem's answers to the last hang-up are not the caller's typing: left
  // in the ring they would use up the password tries that follow.
  com_flush_rx();
  ++dial_failed;
  return 0;
}
