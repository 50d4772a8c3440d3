// Reading the BBS's drop file into the caller record.
#pragma once

#include <cstdint>

#include "core/files.h"
#include "core/records.h"

// What one word or number read takes of the file at most (the blanks before
// it included), and what the passing over of a long line (the conference
// line) takes: far beyond anything a BBS writes, so that a file of any size
// is read in bounded time. Line reads take at most 98 characters each.
constexpr long kDropReadMax = 64L * 1024;

// 0 when the file was read (whatever it held), 1 when it could not be opened
// or a read of it failed.
int read_drop_file();
// Raised once the drop file has been read into caller_info.
extern std::uint8_t drop_file_read;
// first_name and last_name from user_name: its first two words, each in lower
// case but its first letter.
void split_user_name();
