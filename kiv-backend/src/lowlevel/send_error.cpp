/*
 * Turns a runtime send failure into fixed debug text for logs. Full and Closed map to their own
 * strings, and any other value reads as Disconnected.
 */
#include "kiv_backend/types.hpp"

namespace kiv_backend {

std::string send_error_debug(runtime::SendFailure failure) {
  switch (failure) {
    case runtime::SendFailure::Full: return "SendError { kind: Full }";
    case runtime::SendFailure::Closed: return "SendError { kind: Disconnected }";
  }
  return "SendError { kind: Disconnected }";
}

}  // namespace kiv_backend
