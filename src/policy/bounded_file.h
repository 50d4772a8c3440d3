// Whole small files the door reads for its own rules (the policy file and
// its pattern lists): regular files only, bounded in size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace policy {

// Reads the regular file at `path` (symlinks followed), of at most `limit`
// bytes, into *text. A FIFO, a device, a socket or a folder is refused
// before it is opened and again after, and the open never blocks. False
// with *error naming the path and why; *err_no (when given) is the errno of
// a failed look or open, 0 for any other refusal.
bool read_regular_file(const std::string& path, std::size_t limit, std::string* text,
                       std::string* error, int* err_no = nullptr);

// The folder part of a path ("." when it has none), and a path taken from
// that folder unless it is absolute.
std::string folder_of(const std::string& path);
std::string path_from(const std::string& folder, const std::string& path);

// Text from a file as a message may quote it: bytes outside printable ASCII
// shown as \xNN, so that no control byte reaches a terminal or a log.
std::string printable(std::string_view text);

}  // namespace policy
