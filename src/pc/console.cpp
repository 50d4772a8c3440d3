#include "pc/console.h"

namespace pc {

Console::Console(Machine& m) : m_(m) {}
void Console::put(std::uint8_t) {}

}  // namespace pc
