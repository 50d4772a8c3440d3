// A fresh folder under /tmp, made the current directory for the whole run:
// files the targets write stay out of the way, and relative names find them.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

inline std::string enter_scratch_dir(const char* tag) {
  std::string tmpl = std::string("/tmp/ringbak-fuzz-") + tag + "-XXXXXX";
  if (!::mkdtemp(tmpl.data())) std::abort();
  if (::chdir(tmpl.c_str()) != 0) std::abort();
  return tmpl;
}

inline void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

// The input's first byte, taken off the front: the target's choices.
inline std::uint8_t take_first(const std::uint8_t*& data, std::size_t& size) {
  if (!size) return 0;
  --size;
  return *data++;
}
