// Whether a file is there, as the door asks DOS.
#pragma once

// 1 when the file cannot be found; a file that is there but may not be opened
// counts as present.
int file_missing(const char* path);
