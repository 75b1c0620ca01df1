/*
 * Runs one streaming cycle per frame. Firehose::offer first updates its own table from the shared
 * connection map, then marks which streams want this frame, then drains the acknowledgements
 * queued so far, and finally encodes and sends the frame to the streams that are Ready.
 * firehose_loop blocks for each frame and stops at the first error, either a closed frame channel
 * or a failed cycle.
 */
#include "framewire/firehose.hpp"

#include <cassert>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "errors/fatal.hpp"
#include "errors/log.hpp"
#include "framewire/to_client.hpp"

namespace framewire {

namespace {

constexpr std::uint8_t kJpegQuality = 80;

spdlog::logger& logger() {
  // A function-local static, so the "framewire" logger is looked up once, on the first call from
  // any thread.
  static const std::shared_ptr<spdlog::logger> log = errors::log::get("framewire");
  return *log;
}

// The name a stream's path selects into `filter`: none for the events path
// itself, the rest after the separating character for a path below it.
// False for any other path.
bool name_filter(std::string_view path, std::string_view events,
                 std::optional<std::string>& filter) {
  // Reset first so a false result leaves no stale name. For events "/orlund-events" and path
  // "/orlund-events/cam1", the filter is "cam1": one character after the prefix is skipped.
  filter.reset();
  if (path == events) return true;
  if (path.size() > events.size() && path.starts_with(events)) {
    filter.emplace(path.substr(events.size() + 1));
    return true;
  }
  return false;
}

// `later - earlier` as whole seconds (floored) and the nanoseconds after
// them: "Duration { secs: -1, nanos: 500000000 }".
std::string duration_debug(Rfc3339Time earlier, UtcTime later) {
  using namespace std::chrono;
  const auto later_seconds = floor<seconds>(later);
  std::int64_t secs = (later_seconds - earlier.seconds).count();
  // Example: earlier 10.7 s and later 11.2 s give secs 1 and nanos 200000000 - 700000000 =
  // -500000000. The borrow then makes that secs 0, nanos 500000000.
  std::int64_t nanos = (later - later_seconds).count() - std::int64_t{earlier.nanos};
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= 1;
  }
  return fmt::format("Duration {{ secs: {}, nanos: {} }}", secs, nanos);
}

// What every stream sent the same frame shares: made once per cycle.
struct EncodedFrame {
  std::string data_url;
  std::vector<PixelPoint> points;
};

}  // namespace

std::string RecvError::display() const { return "receiving on a closed channel"; }
std::string RecvError::debug() const { return "RecvError"; }

FramewireError FramewireError::recv_error() {
  return FramewireError(Kind::RecvError, std::make_shared<RecvError>());
}
FramewireError FramewireError::convert_image(frame_jpeg::ConvertImageError e) {
  return FramewireError(Kind::ConvertImageError,
                        std::make_shared<frame_jpeg::ConvertImageError>(std::move(e)));
}
FramewireError FramewireError::unknown_path() { return FramewireError(Kind::UnknownPath, nullptr); }

std::string FramewireError::display() const {
  switch (kind_) {
    case Kind::RecvError:
    // Only these two kinds are built with a cause; UnknownPath carries a null cause, so it must
    // never reach this dereference.
    case Kind::ConvertImageError: return cause_->display();
    case Kind::UnknownPath: return "unknown path";
  }
  // Reached only for a kind value outside the enumerators.
  return {};
}

std::string FramewireError::debug() const {
  switch (kind_) {
    case Kind::RecvError: return "RecvError(" + cause_->debug() + ")";
    case Kind::ConvertImageError: return "ConvertImageError(" + cause_->debug() + ")";
    case Kind::UnknownPath: return "UnknownPath";
  }
  return {};
}

UtcTime utc_now() {
  // system_clock's tick is implementation-defined; the cast truncates it toward zero to whole
  // nanoseconds.
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

Firehose::Firehose(kiv_backend::ConnectionMap connections,
                   runtime::AsyncReceiver<FirehoseAck> acks, std::string events_path, Clock clock)
    : connections_(std::move(connections)),
      acks_(std::move(acks)),
      events_path_(std::move(events_path)),
      clock_(std::move(clock)) {}

void Firehose::check_thread() {
#ifndef NDEBUG
  // The first caller becomes the owner; a later call from any other thread trips the assert, and
  // release builds check nothing.
  if (!owner_) owner_ = std::this_thread::get_id();
  assert(*owner_ == std::this_thread::get_id() && "Firehose used from a second thread");
#endif
}

errors::Result<void, FramewireError> Firehose::offer(const AnnotatedFrame& frame) {
  check_thread();
  // On UnknownPath, fresh streams ahead of the bad one in key order are already in the table; the
  // frame goes to no one.
  ORLUND_TRY(sync_with_map());
  // Set before acknowledgements are taken, so a stream acknowledged in this same cycle still gets
  // this frame. A filtered stream never matches a frame with no name, because optional equality
  // compares an empty frame.name as unequal.
  for (auto& [ck, c] : table_) c.pending = !c.name_filter || frame.name == c.name_filter;
  take_acknowledgements();
  return dispatch(frame);
}

errors::Result<void, FramewireError> Firehose::sync_with_map() {
  struct Fresh {
    kiv_backend::ConnectionKey ck;
    kiv_backend::EventSender sender;
    std::string path;
  };
  std::vector<kiv_backend::ConnectionKey> open;
  std::vector<Fresh> fresh;
  {
    // Held only to copy: senders are cloned here, and released after.
    std::lock_guard lock(connections_->mutex);
    open.reserve(connections_->entries.size());
    for (const auto& [ck, entry] : connections_->entries) {
      open.push_back(ck);
      // Only keys not yet in the table are copied with their sender and path; known streams keep
      // their state.
      if (!table_.contains(ck)) fresh.push_back({ck, entry.event_sender, entry.path});
    }
  }
  // Both key lists are sorted: walk them together to drop the gone.
  auto open_it = open.begin();
  // Example: table {1,3,5} against open {1,5,7}. Key 1 is kept; for 3 the cursor passes to 5, so 3
  // is erased; 5 is kept. Key 7 arrives through `fresh`.
  for (auto it = table_.begin(); it != table_.end();) {
    while (open_it != open.end() && *open_it < it->first) ++open_it;
    if (open_it != open.end() && *open_it == it->first) {
      ++it;
    } else {
      it = table_.erase(it);
    }
  }
  for (Fresh& f : fresh) {
    std::optional<std::string> filter;
    if (!name_filter(f.path, events_path_, filter)) {
      return errors::fail(FramewireError::unknown_path());
    }
    // Starts Ready and not pending; offer sets pending right after this returns.
    table_.emplace(f.ck, Connection{std::move(f.sender), std::move(filter), State::Ready, false});
  }
  return {};
}

void Firehose::take_acknowledgements() {
  for (;;) {
    auto got = acks_.try_recv();
    if (!got) {
      // An empty queue just ends the drain; only a closed one is fatal.
      if (got.error() == runtime::RecvFailure::Closed) errors::fatal("firehose_callback_tx lost");
      return;
    }
    const FirehoseAck& ack = got.value();
    // Keys of streams already dropped from the table, or never in it, are logged and discarded.
    auto it = table_.find(ack.inner.ck);
    if (it == table_.end()) {
      logger().warn(
          "Got firehose_callback for non-existant connection key. Did connection disconnect?");
      continue;
    }
    auto sent_at = parse_rfc3339(ack.inner.ts_rfc3339);
    if (!sent_at) {
      logger().error("failed to parse timestamp in callback: {}", sent_at.error().debug());
    } else if (logger().should_log(spdlog::level::trace)) {
      logger().trace("latency: {}", duration_debug(sent_at.value(), ack.received_at));
    }
    // Set whatever the time stamp was; a duplicate acknowledgement just sets Ready again.
    it->second.state = State::Ready;
  }
}

errors::Result<void, FramewireError> Firehose::dispatch(const AnnotatedFrame& frame) {
  std::optional<EncodedFrame> encoded;
  for (auto& [ck, c] : table_) {
    // The exchange clears pending on every stream visited, including those skipped for being
    // Waiting.
    if (!std::exchange(c.pending, false) || c.state != State::Ready) continue;
    // Encoded lazily: a cycle with no eligible stream makes no JPEG, and a conversion failure ends
    // the cycle.
    if (!encoded) {
      auto jpeg = frame_jpeg::frame_to_jpeg(frame.frame, kJpegQuality);
      if (!jpeg) return errors::fail(FramewireError::convert_image(std::move(jpeg).error()));
      encoded = EncodedFrame{jpeg_data_url(jpeg.value()), pixel_points(frame.found_points)};
    }
    ToClient event{
        .firehose_frame_data_url = encoded->data_url,
        .found_points = encoded->points,
        .valid_display = frame.valid_display,
        .fno = frame.frame.host_frame_number,
        .ts_rfc3339 = format_rfc3339(clock_()),
        .ck = ck,
        .name = frame.name ? std::optional<std::string_view>(*frame.name) : std::nullopt,
    };
    // After a closed send, the sender is gone but the state is still Waiting; only an
    // acknowledgement brings the stream here again.
    if (!c.sender) {
      logger().error("sender lost. how?");
      continue;
    }
    auto sent = c.sender->try_send(frame_event(event));
    if (!sent && sent.error().is_full()) continue;  // skipped; the stream stays Ready
    if (!sent) {
      logger().info("failed to send data to connection. dropping.");
      c.sender.reset();
    }
    // Reached after a successful send and after a closed-stream failure alike.
    c.state = State::Waiting;
  }
  return {};
}

errors::Result<void> firehose_thread(kiv_backend::ConnectionMap connections,
                                     runtime::BlockingReceiver<AnnotatedFrame> frames,
                                     runtime::AsyncReceiver<FirehoseAck> acks,
                                     std::string events_path) {
  // The receiver lives in this parameter, so it is destroyed when the loop returns.
  return firehose_loop(std::move(connections), frames, std::move(acks), std::move(events_path));
}

errors::Result<void> firehose_loop(kiv_backend::ConnectionMap connections,
                                   runtime::BlockingReceiver<AnnotatedFrame>& frames,
                                   runtime::AsyncReceiver<FirehoseAck> acks, std::string events_path) {
  Firehose firehose(std::move(connections), std::move(acks), std::move(events_path));
  for (;;) {
    // Blocks until a frame arrives; an empty result means every sender is gone.
    std::optional<AnnotatedFrame> frame = frames.recv();
    if (!frame) return errors::fail(errors::Error(FramewireError::recv_error()));
    if (auto done = firehose.offer(*frame); !done) {
      return errors::fail(errors::Error(std::move(done).error()));
    }
  }
}

}  // namespace framewire
