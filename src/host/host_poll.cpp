#include "host/host_poll.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace host {

int HostPoll::add(int fd, short events, std::function<void(short)> on_ready) {
  fds_.push_back({next_id_, fd, events, std::move(on_ready)});
  return next_id_++;
}

void HostPoll::set_events(int id, short events) {
  for (auto& h : fds_)
    if (h.id == id) h.events = events;
}

void HostPoll::remove(int id) {
  fds_.erase(std::remove_if(fds_.begin(), fds_.end(), [id](const Fd& h) { return h.id == id; }),
             fds_.end());
}

bool HostPoll::poll(pc::Nanos timeout) {
  std::vector<pollfd> fds;
  std::vector<int> ids;
  fds.reserve(fds_.size());
  for (const auto& h : fds_) {
    if (h.events == 0) continue;
    fds.push_back({h.fd, h.events, 0});
    ids.push_back(h.id);
  }
  timespec ts{static_cast<time_t>(timeout / pc::kSecond), static_cast<long>(timeout % pc::kSecond)};
  const int n = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
  if (n <= 0) return false;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (!fds[i].revents) continue;
    // A callback may remove descriptors: look each one up again.
    for (auto& h : fds_)
      if (h.id == ids[i]) {
        auto cb = h.on_ready;
        cb(fds[i].revents);
        break;
      }
  }
  return true;
}

HostPoll& host_poll(pc::Machine& m) {
  if (!m.wait_source()) m.set_wait_source(std::make_unique<HostPoll>());
  auto* p = dynamic_cast<HostPoll*>(m.wait_source());
  if (!p) std::abort();  // a machine hears one kind of source: the host's
  return *p;
}

}  // namespace host
