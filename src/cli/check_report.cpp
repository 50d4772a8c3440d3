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

TextLines text_lines(const char* dos_path, std::size_t max_lines, std::size_t max_bytes) {
  TextLines t;
  pc::DosFile* f = pc::dos_fopen(dos_path, "rt");
  if (!f) return t;
  std::string cur;
  bool open_line = false;
  std::size_t taken = 0;
  for (int c; (c = pc::dos_fgetc(f)) >= 0;) {
    if (++taken > max_bytes) {
      t.cut = true;
      break;
    }
    if (c == '\n') {
      if (t.kept.size() < max_lines) t.kept.push_back(cur);
      ++t.count;
      cur.clear();
      open_line = false;
    } else {
      if (t.kept.size() < max_lines) cur += static_cast<char>(c);
      open_line = true;
    }
  }
  if (open_line) {
    if (t.kept.size() < max_lines) t.kept.push_back(cur);
    ++t.count;
  }
  t.read_error = pc::dos_ferror(f) != 0;
  pc::dos_fclose(f);
  return t;
}

bool is_dir(const std::string& host) {
  struct stat st{};
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int print_report(const Report& r) {
  const std::vector<Finding>& all = r.findings;
  for (bool problems : {true, false}) {
    bool any = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const Finding& f = all[i];
      if (f.problem != problems || f.cause >= 0) continue;
      if (!any) std::printf("\n%s\n", problems ? "Problems" : "Notes");
      any = true;
      std::printf("  %s: %s\n", f.where.c_str(), f.text.c_str());
      bool followers = false;
      for (const Finding& g : all) {
        if (g.cause != static_cast<int>(i)) continue;
        if (!followers) std::printf("    Following from it, and gone once it is mended:\n");
        followers = true;
        std::printf("    - %s: %s\n", g.where.c_str(), g.text.c_str());
      }
    }
  }
  bool bad = false;
  for (const Finding& x : all) bad = bad || x.problem;
  std::printf("\nThe set-up %s.\n", bad ? "would not work" : "would work");
  std::fflush(stdout);
  return bad ? 1 : 0;
}

}  // namespace cli
