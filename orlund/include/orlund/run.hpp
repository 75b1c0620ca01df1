#pragma once
// The run function: opens the camera, starts the threads and the event loop,
// and runs until the program is asked to end.
//
// Start-up, in order: the camera module and its cameras (each listed in the
// info log), the chosen camera opened and started, its first frame awaited
// (its size and format seed the state and the tracker), real-time
// scheduling if asked, the queues, the event loop, the UI state, the
// frame-processing thread (waited for until it has its tracker), the HTTP
// backend, the loop's tasks (callbacks, stream bookkeeping, frame
// forwarding, camera commands, version check), the browser or the address
// printed, frame streaming to browsers, and the interrupt handler. Then the
// loop runs on the calling thread.
//
// How it ends. Every end goes through one exit request (first one wins):
// the process-wide shutdown mark is set at once (errors::begin_shutdown, so
// no worker reports its queues closing) and the loop is stopped. Asked by:
//   - the first SIGINT, after "shutting down" on standard output: 0;
//   - the frame forwarding, after "daxerr: ..." on standard error: 1;
//   - frame streaming to browsers failing, after its report: 1.
// Then, in this order: the loop and its tasks are destroyed (they hold the
// frame stream, the camera and the other senders of the frame-processing
// queue), the camera and its module are released (transmission stops), and
// the frame-processing thread is given up to kFrameProcessEndWait to write
// what is queued and close its movie and CSV file. run() returns the exit
// status; the caller ends the process with it.

#include <string>

#include "errors/error.hpp"
#include "errors/result.hpp"
#include "orlund/cli_args.hpp"

namespace orlund {

// A failure whose report is already on standard error (a thread reported
// it): the caller exits with status 1 and writes nothing more.
class ReportedElsewhere : public errors::ErrorBase {
 public:
  std::string display() const override { return "reported elsewhere"; }
};

// The exit status once the program was asked to end, or the start-up's
// error (after which the shutdown mark is set when any thread had started).
errors::Result<int> run(CliArgs args);

// Parts of the start-up, exposed for tests.
namespace run_detail {
// True for 127.0.0.0/8, ::1 and IPv4-mapped 127.0.0.0/8, given as
// "IPv4:port" or "[IPv6]:port".
bool is_loopback_address(const std::string& address);
// "http://" + the address with its port replaced by `port` + "/".
std::string page_url(const std::string& address, unsigned port);
}  // namespace run_detail

}  // namespace orlund
