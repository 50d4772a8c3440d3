// The door's telnet filter on whatever a caller's client sends: its answers
// are whole option commands, one at most for each request, and the door's
// own bytes always come back as themselves through a telnet decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/rfc2217_codec.h"
#include "host/telnet_filter.h"

namespace {

using namespace host::rfc2217;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  host::TelnetFilter f;
  std::vector<std::uint8_t> reply;
  f.start(reply);
  reply.clear();
  std::size_t requests = 0, got = 0;
  Decoder seen;
  Event ev;
  for (std::size_t i = 0; i < size; ++i) {
    if (seen.feed(data[i], ev) && ev.kind == Event::Kind::kOption) ++requests;
    std::uint8_t b = 0;
    if (f.feed(data[i], b, reply)) ++got;
  }
  check(got <= size);
  check(reply.size() % 3 == 0 && reply.size() / 3 <= requests);
  for (std::size_t i = 0; i < reply.size(); i += 3)
    check(reply[i] == kIac && reply[i + 1] >= kWill && reply[i + 1] <= kDont);

  // What the door sends, decoded as a client would, is what the door sent.
  std::vector<std::uint8_t> wire;
  for (std::size_t i = 0; i < size; ++i) f.encode(data[i], wire);
  Decoder client;
  std::size_t at = 0;
  bool after_cr = false;
  client.feed(wire.data(), wire.size(), [&](const Event& e) {
    check(e.kind == Event::Kind::kData);
    // Outside binary mode a CR goes with a NUL of its own.
    if (after_cr && e.byte == 0 && !f.door_does(kOptBinary)) {
      after_cr = false;
      return;
    }
    check(at < size && e.byte == data[at]);
    after_cr = e.byte == '\r';
    ++at;
  });
  check(at == size);
  return 0;
}
