/*
 * Saves the INT 10h vector and puts a front handler there; recorder and swallow append to one
 * shared list, and forwarding works only after install.
 */
#include "fakes/int10_recorder.h"

namespace fakes::int10 {
namespace {

std::vector<pc::Regs> g_calls;
pc::Isr g_bios = nullptr;

}  // namespace

void install(pc::Machine& m, pc::Isr front) {
  g_calls.clear();
  g_bios = m.vector(0x10);
  m.set_vector(0x10, front);
}

void uninstall(pc::Machine& m) { m.set_vector(0x10, g_bios); }

std::vector<pc::Regs>& calls() { return g_calls; }

void bios(pc::Regs& r) { g_bios(r); }

void recorder(pc::Regs& r) {
  g_calls.push_back(r);
  g_bios(r);
}

void swallow(pc::Regs& r) { g_calls.push_back(r); }

}  // namespace fakes::int10
