#pragma once
// Why a queue refused a value or had none to give. A refused value is handed
// back to the sender, never lost inside the queue.

#include <cstdint>
#include <utility>

namespace runtime {

enum class SendFailure : std::uint8_t {
  Full,    // no room now; the receiver still exists
  Closed,  // the receiver is gone: nothing will ever be received again
};

template <class T>
class SendError {
 public:
  SendError(SendFailure kind, T value) : kind_(kind), value_(std::move(value)) {}
  SendFailure kind() const { return kind_; }
  bool is_full() const { return kind_ == SendFailure::Full; }
  bool is_closed() const { return kind_ == SendFailure::Closed; }
  // The value that was not sent.
  T& value() & { return value_; }
  T&& value() && { return std::move(value_); }

 private:
  SendFailure kind_;
  T value_;
};

enum class RecvFailure : std::uint8_t {
  Empty,   // nothing queued now; a sender still exists
  Closed,  // nothing queued and every sender is gone
};

}  // namespace runtime
