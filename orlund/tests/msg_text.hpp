#pragma once
// Messages to the frame-processing thread as short texts, so that tests can
// compare what was sent from tables: StartZMV("a.zmv", Fps20), StopZMV,
// SetTracking(true), SetExpConfig(<configuration as JSON>),
// ClearBackground(-3), ...

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "orlund/msg.hpp"
#include "runtime/blocking_queue.hpp"
#include "shared_types/debug_text.hpp"

namespace orlund::testing {

inline std::string msg_text(const Msg& m) {
  struct Text {
    std::string operator()(const msg::StartZMV& s) const {
      return "StartZMV(" + shared_types::debug_quoted(s.file_name) + ", " +
             std::string(shared_types::variant_name(s.rate)) + ")";
    }
    std::string operator()(const msg::StopZMV&) const { return "StopZMV"; }
    std::string operator()(const msg::SetTracking& s) const {
      return fmt::format("SetTracking({})", s.value);
    }
    std::string operator()(const msg::Frame& f) const {
      return fmt::format("Frame({})", f.frame.host_frame_number);
    }
    std::string operator()(const msg::SetIsSavingTracking& s) const {
      return fmt::format("SetIsSavingTracking({})", s.value);
    }
    std::string operator()(const msg::SetExpConfig& s) const {
      return "SetExpConfig(" + shared_types::to_json(s.cfg) + ")";
    }
    std::string operator()(const msg::Store&) const { return "Store"; }
    std::string operator()(const msg::TakeCurrentImageAsBackground&) const {
      return "TakeCurrentImageAsBackground";
    }
    // %.9g shows a float exactly: -3, 127, 0.100000001, inf.
    std::string operator()(const msg::ClearBackground& c) const {
      return fmt::format("ClearBackground({:.9g})", c.value);
    }
  };
  return std::visit(Text{}, m);
}

// Every message waiting in the queue now, as texts, in order.
inline std::vector<std::string> take_msgs(runtime::BlockingReceiver<Msg>& rx) {
  std::vector<std::string> texts;
  while (auto m = rx.try_recv()) texts.push_back(msg_text(*m));
  return texts;
}

}  // namespace orlund::testing
