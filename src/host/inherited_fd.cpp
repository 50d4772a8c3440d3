#include "host/inherited_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace host {
namespace {

struct Kept {
  pid_t pid;
  InheritedFd fd;
};

std::vector<Kept>& kept() {
  static std::vector<Kept> v;
  return v;
}

void put_back_all() {
  for (const Kept& k : kept())
    if (k.pid == ::getpid()) put_back_inherited(k.fd);
  kept().clear();
}

}  // namespace

void put_back_inherited(const InheritedFd& r) {
  if (r.tty) ::tcsetattr(r.fd, TCSANOW, &r.tio);
  ::fcntl(r.fd, F_SETFL, r.flags);
}

void remember_inherited(const InheritedFd& r) {
  static const bool registered = [] {
    kept();  // constructed before the handler is registered, so it outlives it
    return std::atexit(put_back_all) == 0;
  }();
  (void)registered;
  kept().push_back({::getpid(), r});
}

void forget_inherited(int fd) {
  auto& v = kept();
  v.erase(std::remove_if(v.begin(), v.end(), [fd](const Kept& k) { return k.fd.fd == fd; }), v.end());
}

}  // namespace host
