// Reading the BBS's drop file into the caller record.
#pragma once

#include <cstdint>

#include "core/files.h"
#include "core/records.h"

int read_drop_file();
// Raised once the drop file has been read into caller_info.
extern std::uint8_t drop_file_read;
