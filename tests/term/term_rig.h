// Runs of the terminal layer: a caller on COM1 behind a line that takes every
// byte at once, or the sysop alone at the console.
#pragma once

#include <string>

#include "door/status.h"
#include "fakes/com_rig.h"
#include "serial/com.h"

namespace term_test {

inline std::string rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Why a run did not return, for failure messages.
inline std::string why(const harness::Transcript& t) {
  return t.failure + (t.exited ? " exit " + std::to_string(t.exit_code) : "") + "\n" +
         t.local_text();
}

// The guard in front of the video BIOS, as door start puts it: text stays
// on rows 0 to 22.
inline void guard_status_rows() {
  saved_video_vector = pc::dos_get_vector(0x10);
  pc::dos_set_vector(0x10, video_guard);
}

// A remote caller with the port open at 38400.
inline com_test::Rig& caller(harness::World& w, bool ansi) {
  guard_status_rows();
  auto& rig = com_test::plug(w, 0x3F8, 4, pc::UartModel::k8250);
  com_test::caller_on_line(0, 38400, ansi);
  (void)com_open(1200, 4, 0x3F8);
  (void)com_set_line(0, 8);
  return rig;
}

}  // namespace term_test
