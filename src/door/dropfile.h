// Reading the BBS's drop file into the caller record.
#pragma once

#include "core/files.h"
#include "core/records.h"

int read_drop_file();
// first_name and last_name from user_name: its first two words, each in lower
// case but its first letter.
void split_user_name();
