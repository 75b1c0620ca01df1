/*
 * Builds a FirehoseCallbackInner from a parsed JSON value, letting the shared struct decoder fill
 * ck, fno, ts_rfc3339 and name and return its first error.
 */
#include "framewire/firehose_callback.hpp"

namespace framewire {

errors::Result<FirehoseCallbackInner, DecodeError> FirehoseCallbackInner::from_json_value(
    const nlohmann::json& value) {
  FirehoseCallbackInner ack;
  ORLUND_TRY(shared_types::json_decode::decode_struct(
      value, "FirehoseCallbackInner",
      {{"ck", ack.ck}, {"fno", ack.fno}, {"ts_rfc3339", ack.ts_rfc3339}, {"name", ack.name}}));
  return ack;
}

}  // namespace framewire
