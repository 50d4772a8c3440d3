// The display files: which of each file and its ANSI variant the caller sees.
#include <cstdio>
#include <string>

#include "cli/check_job.h"
#include "core/files.h"
#include "core/records.h"
#include "pc/host_path.h"
#include "pc/pc.h"

namespace cli {
namespace {

// As show_file picks: the ANSI variant for an ANSI caller when there is one.
void check_display(const char* name, bool ansi, bool known, Report& r) {
  const std::string plain = name, g = plain + "G";
  // Only a regular file is shown; anything else there counts as absent.
  auto shown = [&r](const std::string& n) {
    if (file_missing(n.c_str())) return false;
    if (pc::dos_is_regular_file(n.c_str())) return true;
    r.note(n, host_of(n.c_str()) + " is not a regular file (a FIFO, a device or a folder): it is never shown");
    return false;
  };
  const bool has_g = shown(g), has_plain = shown(plain);
  std::string sees;
  if (!known) {
    sees = std::string(has_g ? g + " (ANSI callers)" : "") + (has_g && has_plain ? ", " : "") +
           (has_plain ? plain + (has_g ? " (others)" : " (every caller)") : "");
  } else if (ansi && has_g) {
    sees = g + " -> " + host_of(g.c_str());
  } else if (has_plain) {
    sees = plain + " -> " + host_of(name);
  }
  if (sees.empty()) {
    r.note(plain, "no " + plain + " and no " + g + " (in " + pc::absolute_host_path(".") +
                      "): the caller sees no " + plain + " screen; the files are optional");
    sees = "nothing";
  }
  row("", plain, (known ? std::string(ansi ? "this ANSI caller sees " : "this caller (no ANSI) sees ") : "") + sees);
}

}  // namespace

void check_display_files(CheckRun& run) {
  std::printf("\nDisplay files\n");
  check_display("WELCOME", caller_info.ansi_enabled, run.drop_read, run.report);
  check_display("precal", caller_info.ansi_enabled, run.drop_read, run.report);
}

}  // namespace cli
