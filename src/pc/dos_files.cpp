#include "pc/dos_files.h"

#include "pc/pc.h"

namespace pc {

DosFiles::DosFiles(Machine& m) : m_(m) {}
DosFiles::~DosFiles() = default;
void DosFiles::map_drive(char, const std::string&) {}
std::string DosFiles::host_path(const char* p) const { return p; }

int dos_open(const char*, std::uint8_t, std::uint16_t*) { return kDosFileNotFound; }
int dos_close(std::uint16_t) { return 0; }
DosFile* dos_fopen(const char*, const char*) { return nullptr; }
int dos_fclose(DosFile*) { return 0; }
int dos_fgetc(DosFile*) { return -1; }
int dos_ungetc(int, DosFile*) { return -1; }
char* dos_fgets(char*, int, DosFile*) { return nullptr; }
int dos_fputs(const char*, DosFile*) { return -1; }
int dos_feof(DosFile*) { return 1; }
void dos_rewind(DosFile*) {}
int dos_setvbuf(DosFile*, std::size_t) { return 1; }
int dos_get_drive() { return 2; }
void dos_set_drive(int) {}
int dos_get_cwd(char* buf, std::size_t size) {
  if (size) buf[0] = 0;
  return 0;
}
int dos_chdir(const char*) { return 0; }

}  // namespace pc
