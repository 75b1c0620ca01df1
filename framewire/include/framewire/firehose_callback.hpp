#pragma once
// A browser's acknowledgement of a drawn frame: the "args" of its
// "firehose_callback" request, which echo the frame event it drew. The
// callback dispatcher decodes it and hands it, with the time it took it, to
// the frame-streaming thread over an unbounded channel:
//
//   auto [ack_tx, ack_rx] = runtime::unbounded_channel<FirehoseAck>(loop);
//
// The dispatcher `send`s (never waits); the streaming thread `try_recv`s
// before handing out each frame.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "errors/error.hpp"
#include "framewire/rfc3339.hpp"
#include "kiv_backend/types.hpp"
#include "shared_types/json_decode.hpp"

namespace framewire {

// Why a JSON value is not an acknowledgement; the text is the whole message
// ("missing field `ck`", "invalid value: integer `-1`, expected u32").
using DecodeError = shared_types::json_decode::Error;

struct FirehoseCallbackInner {
  kiv_backend::ConnectionKey ck = 0;
  std::uint64_t fno = 0;
  std::string ts_rfc3339;
  std::optional<std::string> name;

  // An object with the keys "ck", "fno", "ts_rfc3339" and optionally "name"
  // (null is none; other keys, such as the echoed "found_points", are
  // skipped), or an array of the four values in that order. ck must be an
  // integer from 0 to 4294967295 and fno an integer from 0 to 2^64-1; a
  // float, even 5.0, is refused.
  static errors::Result<FirehoseCallbackInner, DecodeError> from_json_value(
      const nlohmann::json& value);

  friend bool operator==(const FirehoseCallbackInner&, const FirehoseCallbackInner&) = default;
};

struct FirehoseAck {
  FirehoseCallbackInner inner;
  // When the dispatcher took the callback.
  UtcTime received_at;
};

}  // namespace framewire
