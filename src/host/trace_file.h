// The file --trace writes the ports' trace to (pc/trace.h).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "pc/trace.h"

namespace host {

// Told once, when the file stops taking lines; the door goes on untraced.
using TraceWarning = std::function<void(const std::string&)>;

// Appends to `path`, never through a symbolic link at its end, and makes a
// new file readable by its owner alone (0600). Null, with *error naming the
// file and why, when it cannot be opened or is no regular file.
std::unique_ptr<pc::TraceSink> open_trace_file(const std::string& path, std::string* error,
                                               TraceWarning warn);

}  // namespace host
