#include "app/access.h"

#include <cstring>

#include "app/config.h"
#include "app/recheck.h"
#include "door/dropfile.h"
#include "door/keys.h"
#include "pc/pc.h"
#include "serial/timing.h"
#include "term/more.h"
#include "term/output.h"

namespace {

// A longer line is read in pieces of at most this many characters, and each piece is compared as
// if it were a line of its own.
constexpr int kListLineRead = 98;

int ascii_lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool equal_nocase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (ascii_lower(static_cast<unsigned char>(*a)) != ascii_lower(static_cast<unsigned char>(*b)))
      return false;
  // Equal only if both texts ended together, so JOHN does not match JOHN Q.
  return *a == *b;
}

}  // namespace

std::int16_t access_list_allows(const char* path) {
  // Comes before the file is touched, so SYSOP passes even when the list is missing.
  if (equal_nocase(caller_info.user_name.c_str(), "SYSOP")) return 1;
  if (file_missing(path)) {
    // A new file or none: never through a symlink planted at the name, and
    // never over a list that appeared since the look.
    pc::DosFile* created = pc::dos_fopen(path, "w+tx");
    if (!created) {
      local_puts(color_bright_red);
      local_puts("\r\nUnable to Create Access File!\r\n");
      return 0;
    }
    // The new list holds just this line, and the caller who caused its creation is turned down.
    pc::dos_fputs("9999\n", created);
    pc::dos_fclose(created);
    return 0;
  }
  pc::DosFile* f = pc::dos_fopen(path, "rt");
  if (!f) {
    local_puts(color_bright_red);
    local_puts("\r\nUnable to Open Access File!\r\n");
    return 0;
  }
  std::int16_t matched = 0;
  char line[kListLineRead + 1];
  while (!pc::dos_feof(f)) {
    if (!pc::dos_fgets(line, sizeof line, f)) break;
    // A line starting with a tab ends the list; names below it are not looked at.
    if (line[0] == '\t') break;
    const std::size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[n - 1] = 0;
    if (equal_nocase(line, caller_info.user_name.c_str())) {
      matched = 1;
      break;
    }
  }
  pc::dos_fclose(f);
  return matched;
}

const char* access_check() {
  const CallbackSettings& cfg = callback_settings;
  if (cfg.access_mode == 1) {
    if (!access_list_allows(cfg.access_list.c_str())) return "\r\nUsername Not in Access List\r\n";
  } else if (cfg.access_mode != 0) {
    if (caller_info.security_level < cfg.min_level) return "\r\nSecurity Level too Low for Ringbak\r\n";
    const auto budget = static_cast<std::int16_t>(cfg.access_mode * 18);
    KeyCode key = 0;
    for (std::int16_t count = 0; count < budget; ++count) {
      key = get_key();
      if (key != 0) break;
      wait_ticks(1);
    }
    if (key == 0 || key != cfg.passkey) return "\r\nBad or No Passkey\r\n";
    door_putc(':');
    if (!password_entry()) return "\r\nBad Password!\r\n";
  }
  return nullptr;
}
