#include "term/key_input.h"

#include <cstdint>

#include "pc/pc.h"
#include "serial/com.h"

KeyCode read_local_key() {
  const std::uint16_t key = pc::bios_read_key();
  const std::uint8_t ch = static_cast<std::uint8_t>(key);
  if (ch != 0) return ch;
  return static_cast<KeyCode>(0x100 + (key >> 8));
}

int peek_key() {
  std::uint16_t key = 0;
  if (pc::bios_key_ready(&key)) return key & 0xFF;
  return com_peek();
}
