// Who the access check lets in: the access list in mode 1, the caller's
// security level from mode 2 on.
#include <string>

#include "app/access.h"
#include "cli/check_job.h"
#include "core/files.h"

namespace cli {

void check_access(CheckRun& run) {
  Report& r = run.report;
  const CallbackSettings& c = callback_settings;
  const std::string list_at = read_ref(run, kReadAccessList);
  if (c.access_mode == 1) {
    if (file_missing(c.access_list.c_str())) {
      r.problem(list_at, "access mode 1, but there is no access list " +
                             shown(run.trace, kReadAccessList, host_of(c.access_list.c_str())) +
                             ": every caller would be refused (the door would create it holding only 9999)",
                follows(run, {kReadAccessMode, kReadAccessList}));
    } else if (run.drop_read) {
      const bool on = access_list_allows(c.access_list.c_str());
      r.note(list_at, quoted(caller_info.user_name.c_str()) +
                          (on ? " is on the access list" : " is not on the access list: this caller would be refused"),
             follows(run, {kReadAccessMode, kReadAccessList}));
    }
  } else if (c.access_mode >= 2 && run.drop_read && caller_info.security_level < c.min_level) {
    r.note(line_ref(run.cfg_name, kReadMinLevel), "this caller's security level " + str(caller_info.security_level) +
                                                      " is below " + str(c.min_level) + ": refused",
           follows(run, {kReadAccessMode, kReadMinLevel}));
  }
}

}  // namespace cli
