/*
 * Exposes the fast pixlane functions and their pixlane::reference counterparts as static members
 * of two structs with the same member names. A test templated on the struct can then call either
 * implementation. Each member perfect-forwards its arguments to the namespace function of the same
 * name and returns its result unchanged, so overload choice and argument conversion still happen
 * in that namespace.
 */
#pragma once
// The two implementations of every operation behind one name each, so that a
// test can run the same case through both.

#include <utility>

#include "pixlane/reference.hpp"

namespace pixlane::testing {

#define PIXLANE_FORWARD(ns, fn)                        \
  template <class... A>                                \
  static auto fn(A&&... a) {                           \
    return ns::fn(std::forward<A>(a)...);              \
  }
#define PIXLANE_FORWARD_ALL(ns)                                                              \
  PIXLANE_FORWARD(ns, set) PIXLANE_FORWARD(ns, set_masked) PIXLANE_FORWARD(ns, copy)         \
  PIXLANE_FORWARD(ns, convert) PIXLANE_FORWARD(ns, add_weighted) PIXLANE_FORWARD(ns, sqr)    \
  PIXLANE_FORWARD(ns, sqrt) PIXLANE_FORWARD(ns, abs) PIXLANE_FORWARD(ns, mul_c)              \
  PIXLANE_FORWARD(ns, sub) PIXLANE_FORWARD(ns, sub_sat) PIXLANE_FORWARD(ns, abs_diff)        \
  PIXLANE_FORWARD(ns, compare_c) PIXLANE_FORWARD(ns, threshold_val)                          \
  PIXLANE_FORWARD(ns, max_index) PIXLANE_FORWARD(ns, moments)

struct Fast {
  // name labels test instances.
  static constexpr const char* name = "fast";
  PIXLANE_FORWARD_ALL(pixlane)
};
struct Reference {
  static constexpr const char* name = "reference";
  PIXLANE_FORWARD_ALL(pixlane::reference)
};

#undef PIXLANE_FORWARD_ALL
#undef PIXLANE_FORWARD

}  // namespace pixlane::testing
