// The Python RFC 2217 peer (rfc2217_peer.py beside this file: pyserial's
// server with a port under the test's hand, or with a Hayes modem and its
// caller) and an interpreter that can run it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace fakes {

// python3 with pyserial's RFC 2217 server, or "" when there is none.
inline std::string python_with_pyserial() {
  for (const char* py : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
    if (::access(py, X_OK) != 0) continue;
    const std::string cmd = std::string(py) + " -c 'import serial.rfc2217' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) return py;
  }
  return "";
}

inline std::string rfc2217_peer_script() {
  return std::string(RINGBAK_SOURCE_DIR) + "/tests/fakes/rfc2217_peer.py";
}

}  // namespace fakes
