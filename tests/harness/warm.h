// What a child run of the door would otherwise load for itself the first
// time it checks a number: the numbering library's data for every region, a
// few milliseconds, more than the rest of a whole local run. Loaded once in
// the process that forks the runs, it is there in every child after. It is
// the library's own state, none of the door's: each child still starts from
// a fresh program state.
//
// For a test (or benchmark) whose many runs check numbers, called once
// before them. Not done for every test: where the runs check no number it
// only costs, as every child of a bigger parent takes longer to fork.
#pragma once

#include "policy/number_kind.h"

namespace harness {

inline void warm_libraries() {
  static const bool warmed = [] {
    (void)policy::classify_number("2125551234");
    return true;
  }();
  (void)warmed;
}

}  // namespace harness
