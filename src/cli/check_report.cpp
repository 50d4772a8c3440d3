// The report of a check, and the few ways its jobs show what they found.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/check_job.h"
#include "pc/dos_files.h"
#include "pc/host_path.h"

namespace cli {

std::string escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '"' || c == '\\') out += std::string("\\") + static_cast<char>(c);
    else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    } else out += static_cast<char>(c);
  }
  return out;
}

std::string str(long v) { return std::to_string(v); }

std::string quoted(const std::string& s) { return "\"" + escaped(s) + "\""; }

std::string line_ref(const std::string& file, int line) { return file + " line " + str(line); }

void row(const std::string& where, const std::string& name, const std::string& value) {
  std::printf("  %-9s %-17s %s\n", where.c_str(), name.c_str(), value.c_str());
}

std::string host_of(const char* dos_path) {
  const std::string h = pc::dos_host_path(dos_path);
  return h.empty() ? "(no host path: an unmapped drive, or a path that climbs out of its drive)"
                   : pc::absolute_host_path(h);
}

bool is_dir(const std::string& host) {
  struct stat st{};
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int print_report(const Report& r) {
  for (bool problems : {true, false}) {
    bool any = false;
    for (const Finding& f : r.findings) {
      if (f.problem != problems) continue;
      if (!any) std::printf("\n%s\n", problems ? "Problems" : "Notes");
      any = true;
      std::printf("  %s: %s\n", f.where.c_str(), f.text.c_str());
    }
  }
  bool bad = false;
  for (const Finding& x : r.findings) bad = bad || x.problem;
  std::printf("\nThe set-up %s.\n", bad ? "would not work" : "would work");
  std::fflush(stdout);
  return bad ? 1 : 0;
}

}  // namespace cli
