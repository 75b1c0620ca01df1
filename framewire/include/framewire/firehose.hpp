#pragma once
// Frame streaming: the `video_streaming` thread, which hands every annotated
// frame to each open event stream whose browser has drawn and acknowledged
// the frame before. A stream never has more than one unacknowledged frame,
// and frames are never queued per stream: one that is still waiting for its
// acknowledgement misses the frames that arrive meanwhile.
//
// The program starts it as
//
//   runtime::spawn_thread("video_streaming", [=] {
//     errors::run_thread_and_report(__FILE__, __LINE__, true, [&] {
//       return framewire::firehose_thread(connections, std::move(frames),
//                                         std::move(acks), "/orlund-events");
//     });
//   });
//
// Each stream's connection, as this thread keeps it, is in one of two states:
//
//   Ready    the next frame offered to it is sent; a new stream starts here
//   Waiting  frames are skipped until an acknowledgement with its key arrives
//
// A send moves Ready to Waiting, except when the stream's queue is full: the
// frame is then skipped and the connection stays Ready, so a browser that
// has stopped reading costs nothing and holds up no other. A send that finds
// the stream closed drops the connection's sender; if an acknowledgement
// makes it Ready again, each frame offered to it logs "sender lost. how?"
// until the stream leaves the connection map. Any acknowledgement carrying
// the key moves the connection to Ready, even one whose time stamp does not
// parse.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "errors/error.hpp"
#include "frame_jpeg/frame_jpeg.hpp"
#include "framewire/annotated_frame.hpp"
#include "framewire/firehose_callback.hpp"
#include "framewire/rfc3339.hpp"
#include "kiv_backend/types.hpp"
#include "runtime/async_queue.hpp"
#include "runtime/blocking_queue.hpp"

namespace framewire {

// The frame channel's senders are all gone: "receiving on a closed channel".
class RecvError : public errors::ErrorBase {
 public:
  std::string display() const override;
  std::string debug() const override;
};

// What ends the streaming thread.
class FramewireError : public errors::ErrorBase {
 public:
  enum class Kind : std::uint8_t { RecvError, ConvertImageError, UnknownPath };

  static FramewireError recv_error();
  static FramewireError convert_image(frame_jpeg::ConvertImageError e);
  static FramewireError unknown_path();

  Kind kind() const { return kind_; }
  // "receiving on a closed channel", the conversion error's text, or
  // "unknown path".
  std::string display() const override;
  std::string debug() const override;
  // The receive or conversion error.
  const errors::ErrorBase* cause() const override { return cause_.get(); }

 private:
  FramewireError(Kind kind, std::shared_ptr<const errors::ErrorBase> cause)
      : kind_(kind), cause_(std::move(cause)) {}
  Kind kind_;
  std::shared_ptr<const errors::ErrorBase> cause_;
};

UtcTime utc_now();

// The thread's state between frames: its own table of the open streams,
// and its end of the acknowledgement channel. Used by one thread only (the
// first that calls offer; checked in debug builds).
class Firehose {
 public:
  using Clock = std::function<UtcTime()>;

  // `events_path` is the path that gets every frame ("/orlund-events"); a
  // stream opened below it ("/orlund-events/cam1") gets only the frames of
  // that name. `clock` stamps each event.
  Firehose(kiv_backend::ConnectionMap connections, runtime::AsyncReceiver<FirehoseAck> acks,
           std::string events_path, Clock clock = utc_now);

  // One cycle for one frame, in this order:
  //  1. the table follows the connection map (streams gone are dropped,
  //     new ones start Ready), with the map's mutex held only to copy it;
  //  2. the frame is offered to every stream (those on a named path only
  //     when the frame has that name);
  //  3. the acknowledgements queued so far are taken, without waiting;
  //  4. each Ready stream holding the frame is sent it with its own time
  //     stamp and key. The JPEG (quality 80) and its Base64 text are made
  //     once, and only when some stream is sent the frame.
  // Fails with UnknownPath for a stream outside the events path, and with
  // ConvertImageError when the frame cannot be encoded. The acknowledgement
  // channel losing its sender is fatal ("firehose_callback_tx lost").
  errors::Result<void, FramewireError> offer(const AnnotatedFrame& frame);

  std::size_t connection_count() const { return table_.size(); }

 private:
  enum class State : std::uint8_t { Ready, Waiting };
  struct Connection {
    // None once a send found the stream closed.
    std::optional<kiv_backend::EventSender> sender;
    // None: every frame; else only frames of exactly this name.
    std::optional<std::string> name_filter;
    State state = State::Ready;
    // Holds the frame of the current cycle; false between cycles.
    bool pending = false;
  };

  errors::Result<void, FramewireError> sync_with_map();
  void take_acknowledgements();
  errors::Result<void, FramewireError> dispatch(const AnnotatedFrame& frame);
  void check_thread();

  kiv_backend::ConnectionMap connections_;
  runtime::AsyncReceiver<FirehoseAck> acks_;
  std::string events_path_;
  Clock clock_;
  std::map<kiv_backend::ConnectionKey, Connection> table_;
#ifndef NDEBUG
  std::optional<std::thread::id> owner_;
#endif
};

// The body of the `video_streaming` thread: receives frames until the
// frame channel is closed and offers each (see Firehose::offer). Returns
// only with a FramewireError: RecvError once every sender of `frames` is
// gone, or the cycle's error.
errors::Result<void> firehose_thread(kiv_backend::ConnectionMap connections,
                                     runtime::BlockingReceiver<AnnotatedFrame> frames,
                                     runtime::AsyncReceiver<FirehoseAck> acks,
                                     std::string events_path);
// firehose_thread over a receiver the caller keeps: the frame channel then stays
// open after an error, until the caller lets it go.
errors::Result<void> firehose_loop(kiv_backend::ConnectionMap connections,
                                   runtime::BlockingReceiver<AnnotatedFrame>& frames,
                                   runtime::AsyncReceiver<FirehoseAck> acks, std::string events_path);

}  // namespace framewire
