// Reading the BBS's drop file into the caller record.
#pragma once

#include "core/files.h"
#include "core/records.h"

int read_drop_file();
