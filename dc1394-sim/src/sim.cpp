// The stand-in libdc1394: the library's C interface over simulated cameras.
// Public structs are Debian's own; each object the caller sees is the first
// member of a record that carries the simulation's state beside it.

#include <dc1394/dc1394.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config.hpp"
#include "dc1394_sim/frames.hpp"

// The layout the product reads; these hold for Debian 12 on x86-64.
static_assert(offsetof(dc1394video_frame_t, image) == 0);
// Every offset and size the callers read is pinned here, so a header with another layout stops the
// build instead of letting frames and cameras be read at the wrong places.
static_assert(offsetof(dc1394video_frame_t, size) == 8);
static_assert(offsetof(dc1394video_frame_t, position) == 16);
static_assert(offsetof(dc1394video_frame_t, color_coding) == 24);
static_assert(offsetof(dc1394video_frame_t, color_filter) == 28);
static_assert(offsetof(dc1394video_frame_t, stride) == 40);
static_assert(offsetof(dc1394video_frame_t, total_bytes) == 48);
static_assert(offsetof(dc1394video_frame_t, little_endian) == 112);
static_assert(sizeof(dc1394video_frame_t) == 120);
static_assert(offsetof(dc1394camera_t, guid) == 0);
static_assert(offsetof(dc1394camera_t, vendor) == 144);
static_assert(offsetof(dc1394camera_t, model) == 152);
static_assert(sizeof(dc1394camera_t) == 200);
static_assert(offsetof(dc1394camera_id_t, unit) == 0 && offsetof(dc1394camera_id_t, guid) == 8);
static_assert(sizeof(dc1394camera_id_t) == 16);
static_assert(offsetof(dc1394camera_list_t, num) == 0 && offsetof(dc1394camera_list_t, ids) == 8);
static_assert(offsetof(dc1394color_codings_t, codings) == 4 && sizeof(dc1394color_codings_t) == 48);

using dc1394_sim::CameraConfig;
using dc1394_sim::Config;
using dc1394_sim::bytes_per_pixel;

namespace {

// Declared ahead because Device, the records and Capture point at one another before their
// definitions.
struct SimCamera;
struct Capture;

// The settings a camera keeps between handles, as real hardware does.
struct Device {
  // A copy of the configured camera; the fields below start from it in dc1394_new and are then
  // changed by the set calls, while this copy keeps the sensor size, the coding list and the
  // refusal settings fixed.
  CameraConfig config;
  std::uint32_t mode = 88;
  // The Format_7 region; left and top start at 0 and width and height at the full sensor, so an
  // unset region is the whole sensor.
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
  std::uint32_t coding = 352;
  dc1394_sim::FeatureConfig gain, shutter;
  // Atomic because the generator thread reads it without the capture lock while API calls store
  // it.
  std::atomic<bool> transmitting{false};
};

// pub must stay the first member: the caller only ever holds &pub, and sim() casts that pointer
// back to the record to reach self.
struct CameraRecord {
  dc1394camera_t pub;
  SimCamera* self;
};
// Standard layout is what makes the cast from the first member back to the record well defined.
static_assert(std::is_standard_layout_v<CameraRecord>);

// pub comes first so a frame pointer from the caller casts back to its record. dequeued is true
// only while the caller holds the frame, and sequence is the scene number the generator rendered
// into it.
struct FrameRecord {
  dc1394video_frame_t pub;
  Capture* owner;
  bool dequeued;
  std::uint64_t sequence;
};
static_assert(std::is_standard_layout_v<FrameRecord>);

}  // namespace

// One library context. devices is parallel to config.cameras: a camera's index selects both its
// configuration and its persistent settings.
struct __dc1394_t {
  Config config;
  std::vector<std::unique_ptr<Device>> devices;
  std::mutex mu;  // guards counts and the log
  // Per-function call counts, so the count is local to this context and restarts at 1 in each new
  // one.
  std::map<std::string, std::uint64_t> counts;
  // Null when no call log is configured or the file could not be opened; logging is then skipped.
  std::FILE* log = nullptr;
};

namespace {

std::mutex g_current_mu;
// Set by each successful dc1394_new and cleared by dc1394_free only for that same context, so
// after the newest context is freed the context-free calls stop logging even if an older context
// is still alive.
dc1394_t* g_current = nullptr;  // the newest live context, for context-free calls

// A snapshot of the device's settings taken at capture set-up; later mode or region changes do not
// reach a running capture.
struct Geometry {
  std::uint32_t left, top, width, height, coding, filter, little_endian, stride, mode, packet_size;
  std::uint64_t total_bytes, image_bytes, allocated;
  std::uint64_t short_total_bytes, short_from;  // frames from short_from on are short

  // For example, with short_from = 5 frames 0 to 4 report total_bytes and frames 5 onward report
  // short_total_bytes; with short_by = 0 both values are equal, so nothing changes.
  std::uint64_t total_bytes_of(std::uint64_t sequence) const {
    return sequence >= short_from ? short_total_bytes : total_bytes;
  }
};

// What a frame record says of its size, for the frame of that sequence.
void set_sizes(dc1394video_frame_t& f, const Geometry& g, std::uint64_t sequence) {
  f.total_bytes = g.total_bytes_of(sequence);
  // The bytes past the image, clamped at 0 when a short frame is smaller than the image: with
  // image_bytes 307200 and total 306200 the padding is 0, not a wrapped value.
  f.padding_bytes = static_cast<std::uint32_t>(f.total_bytes - std::min(f.total_bytes, g.image_bytes));
}

// A ring shared by the generator thread and the caller, guarded by mu. Every buffer id is in
// free_list (the generator may fill it), in ready (published, in order) or held by the caller; the
// eventfd counter goes up once per publish and down once per dequeue.
struct Capture {
  Device* device = nullptr;
  dc1394camera_t* camera = nullptr;
  Geometry g{};
  std::vector<std::unique_ptr<FrameRecord>> frames;
  std::vector<std::vector<std::uint8_t>> buffers;
  int fd = -1;
  std::mutex mu;
  std::condition_variable ready_cv;  // a frame was published, or stop
  std::condition_variable tick_cv;   // stop
  std::condition_variable free_cv;   // stop, or a buffer given back
  std::deque<std::uint32_t> free_list, ready;
  bool stop = false;
  std::uint64_t dropped = 0;
  std::thread generator;

  // stop is set under the lock before all three condition variables are notified, so the generator
  // cannot miss it whichever wait it is in. It is joined before the fd is closed and before the
  // buffers are destroyed, because it writes both.
  ~Capture() {
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    ready_cv.notify_all();
    tick_cv.notify_all();
    free_cv.notify_all();
    if (generator.joinable()) generator.join();
    if (fd >= 0) ::close(fd);
  }

  void run();
};

// vendor and model live here so that the pointers put into record.pub stay valid until the camera
// is freed; capture is null whenever no capture is set up.
struct SimCamera {
  dc1394_t* ctx = nullptr;
  unsigned index = 0;
  std::string vendor, model;
  CameraRecord record{};
  std::unique_ptr<Capture> capture;
};

// Only valid for pointers returned by dc1394_camera_new.
SimCamera* sim(dc1394camera_t* camera) {
  // The caller's pointer is the first member of a standard-layout record.
  return reinterpret_cast<CameraRecord*>(camera)->self;
}

// One libdc1394 call: counts it, applies an injected failure, and writes one
// line to the call log when the call ends.
class Call {
 public:
  // With a null context the call is neither counted, failed nor logged. Otherwise nth_ is this
  // call's 1-based count for its name, and every matching failure entry is checked, so the last
  // one in the list that matches wins; an entry with nth 0 matches each call.
  Call(dc1394_t* ctx, const char* name, std::string args = {}) : ctx_(ctx), name_(name), line_(name) {
    if (!args.empty()) line_ += " " + args;
    if (ctx_ == nullptr) return;
    std::lock_guard lock(ctx_->mu);
    nth_ = ++ctx_->counts[name_];
    for (const auto& f : ctx_->config.failures) {
      if (f.function == name_ && (f.nth == 0 || f.nth == nth_)) injected_ = f.code;
    }
  }
  // Camera calls log as "camN" followed by their arguments, N being the camera's index in the
  // configuration.
  Call(SimCamera* cam, const char* name, std::string args = {})
      : Call(cam->ctx, name, "cam" + std::to_string(cam->index) + (args.empty() ? "" : " " + args)) {}

  // Zero means no failure was injected; callers test for any nonzero value.
  dc1394error_t injected() const { return static_cast<dc1394error_t>(injected_); }
  bool wants_null() const { return ctx_ && dc1394_sim::null_requested(ctx_->config.nulls, name_, nth_); }

  // Logs the result code and hands it back, so a call site can end with return call.done(...).
  dc1394error_t done(dc1394error_t rc) {
    write(" = " + std::to_string(static_cast<int>(rc)));
    return rc;
  }
  void done_text(const std::string& suffix) { write(suffix); }

 private:
  // One line per call, flushed at once so a reader of the log sees each call as soon as it ends.
  void write(const std::string& suffix) {
    if (ctx_ == nullptr) return;
    std::lock_guard lock(ctx_->mu);
    if (ctx_->log == nullptr) return;
    std::fprintf(ctx_->log, "%s%s\n", line_.c_str(), suffix.c_str());
    std::fflush(ctx_->log);
  }

  dc1394_t* ctx_;
  std::string name_;
  std::string line_;
  std::uint64_t nth_ = 0;
  std::int32_t injected_ = 0;
};

struct FixedMode {
  std::uint32_t width, height, coding;
};

// The IIDC fixed video modes 64..86.
const FixedMode* fixed_mode(std::uint32_t mode) {
  // Indexed by mode - 64; the 23 entries cover modes 64 to 86 in order.
  static const FixedMode table[] = {
      {160, 120, 355},  {320, 240, 354},  {640, 480, 353},   {640, 480, 354},   {640, 480, 356},
      {640, 480, 352},  {640, 480, 357},  {800, 600, 354},   {800, 600, 356},   {800, 600, 352},
      {1024, 768, 354}, {1024, 768, 356}, {1024, 768, 352},  {800, 600, 357},   {1024, 768, 357},
      {1280, 960, 354}, {1280, 960, 356}, {1280, 960, 352},  {1600, 1200, 354}, {1600, 1200, 356},
      {1600, 1200, 352}, {1280, 960, 357}, {1600, 1200, 357},
  };
  // Anything outside that range, Format_7 modes included, has no fixed size and yields null.
  if (mode < 64 || mode > 86) return nullptr;
  return &table[mode - 64];
}

// Writes a number into a libdc1394 enum field without converting it to the
// enum: the switch and boolean enums cannot represent the odd values a test
// asks for, and the caller reads them back as numbers.
template <class E>
void store_raw(E* field, std::uint32_t value) {
  // The enum must be exactly four bytes, so the copy fills the field and nothing beside it.
  static_assert(sizeof(E) == sizeof value);
  std::memcpy(field, &value, sizeof value);
}

// Modes 88 to 95 count as Format_7, although only FORMAT7_0 is accepted by the Format_7 calls.
bool is_format7(std::uint32_t mode) { return mode >= 88 && mode <= 95; }

// The generator thread's loop: it holds mu except while rendering, paces frames at the configured
// rate, counts frames lost to a full ring, and publishes each finished buffer to ready and the
// eventfd.
void Capture::run() {
  using clock = std::chrono::steady_clock;
  // Frames are due every period to the microsecond; the default timer slack
  // (50 us) would bunch them at high rates.
  ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
  const CameraConfig& c = device->config;
  // Drawn here rather than at set-up, so that set-up stays quick; the first
  // frame is due one period after transmission starts, usually later.
  dc1394_sim::FrameSource source(
      dc1394_sim::SceneParams{c.seed, c.width, c.height, c.spots},
      dc1394_sim::FrameLayout{g.left, g.top, g.width, g.height, g.stride, g.coding, g.filter, g.little_endian == 1});
  // At least one clock tick, so a very high fps never gives a zero period, which the loss count
  // below divides by; 30 fps gives about 33.3 ms.
  const auto period = std::max(clock::duration{1},
                               std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / c.fps)));
  clock::time_point next{};
  // Cleared while transmission is off, so the first frame after it turns on is due one period
  // later rather than at once or in a burst.
  bool have_next = false;
  std::uint64_t sequence = 0;
  std::unique_lock lock(mu);
  while (!stop) {
    // Setting transmission does not notify, and tick_cv is only notified on stop, so a stopped
    // camera is polled every 2 ms.
    if (!device->transmitting.load()) {
      have_next = false;
      tick_cv.wait_for(lock, std::chrono::milliseconds(2));
      continue;
    }
    // sequence counts lost frames too; once stall_after frames have been made or lost, no frame is
    // ever published again and the thread only waits for stop.
    if (c.stall_after && sequence >= *c.stall_after) {
      tick_cv.wait(lock, [&] { return stop; });
      break;
    }
    if (!have_next) next = clock::now() + period;
    have_next = true;
    if (free_list.empty()) {
      // Every buffer is full or held: the frames due until one comes back
      // are lost, as a DMA ring loses them. Wait for a buffer (enqueue
      // wakes us) and count the losses at least every millisecond.
      free_cv.wait_until(lock, std::max(next, clock::now() + std::chrono::milliseconds(1)),
                         [&] { return stop || !free_list.empty(); });
      const auto now = clock::now();
      // Lost frames are counted only once a frame was due. For example, with a 10 ms period and
      // now 25 ms past next, missed is 1 + 2 = 3: sequence jumps by 3 and next moves 30 ms on, 5
      // ms ahead of now. The cap keeps sequence from passing stall_after.
      if (now >= next && device->transmitting.load()) {
        std::uint64_t missed = 1 + static_cast<std::uint64_t>((now - next) / period);
        if (c.stall_after) missed = std::min(missed, *c.stall_after - sequence);
        dropped += missed;
        sequence += missed;
        next += period * static_cast<clock::rep>(missed);
      }
      continue;
    }
    // A frame already due (the generator fell behind) is made at once.
    if (clock::now() < next && tick_cv.wait_until(lock, next, [&] { return stop; })) break;
    next += period;
    // After a long pause, start afresh instead of producing a burst.
    if (clock::now() - next > std::chrono::seconds(1)) next = clock::now();
    const std::uint64_t seq = sequence++;
    // The id leaves free_list before the lock is released, so while it is rendered it is in
    // neither list and nothing else touches its buffer.
    std::uint32_t id = free_list.front();
    free_list.pop_front();
    // Rendering runs unlocked so dequeue and enqueue calls are not held up by it.
    lock.unlock();
    source.render(seq, buffers[id].data());
    const auto stamp = std::chrono::system_clock::now().time_since_epoch();
    // Microseconds since the epoch, taken after rendering, so it marks when the frame was
    // finished.
    frames[id]->pub.timestamp =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(stamp).count());
    lock.lock();
    // Sequence and sizes are written under the lock, so a dequeuer that finds the id in ready sees
    // them complete.
    frames[id]->sequence = seq;
    set_sizes(frames[id]->pub, g, seq);
    ready.push_back(id);
    std::uint64_t one = 1;
    // Raises the semaphore eventfd by one, making the descriptor readable for callers that poll
    // it.
    if (::write(fd, &one, sizeof one) != sizeof one) std::perror("dc1394 sim: eventfd write");
    ready_cv.notify_all();
  }
}

// The camera's index is also its index into the context's devices.
Device* device_of(SimCamera* cam) { return cam->ctx->devices[cam->index].get(); }

std::string num(std::int64_t v) { return std::to_string(v); }

// The shape of every call on a camera: counted and logged, an injected
// failure applied, then `body` with the camera and its device.
template <class F>
dc1394error_t camera_call(dc1394camera_t* camera, const char* name, std::string args, F&& body) {
  SimCamera* cam = sim(camera);
  Call call(cam, name, std::move(args));
  if (call.injected()) return call.done(call.injected());
  return call.done(body(*cam, *device_of(cam)));
}

// Format_7 calls: only FORMAT7_0 exists, and not on a camera that refuses it.
template <class F>
dc1394error_t format7_call(dc1394camera_t* camera, const char* name, dc1394video_mode_t mode, std::string more,
                           F&& body) {
  // The mode is logged first, then the call's own arguments.
  std::string args = "mode=" + num(mode) + (more.empty() ? "" : " " + more);
  return camera_call(camera, name, std::move(args), [&](SimCamera&, Device& d) -> dc1394error_t {
    // Here any refusal setting gives INVALID_VIDEO_MODE, whereas dc1394_video_set_mode returns the
    // configured code itself.
    if (mode != DC1394_VIDEO_MODE_FORMAT7_0 || d.config.refuse_format7_0) return DC1394_INVALID_VIDEO_MODE;
    return body(d);
  });
}

// Bodies shared by the Format_7 calls and the mode-table calls on a Format_7
// mode.
auto region_size(uint32_t* width, uint32_t* height) {
  // The output pointers are captured by value; the size reported is the current region, which is
  // the full sensor until a region is set.
  return [=](Device& d) {
    *width = d.width;
    *height = d.height;
    return DC1394_SUCCESS;
  };
}

auto current_coding(dc1394color_coding_t* coding) {
  return [=](Device& d) {
    *coding = static_cast<dc1394color_coding_t>(d.coding);
    return DC1394_SUCCESS;
  };
}

// GAIN and SHUTTER are the features a camera has.
template <class F>
dc1394error_t feature_call(dc1394camera_t* camera, const char* name, dc1394feature_t feature, std::string more,
                           F&& body) {
  // Any feature but GAIN or SHUTTER fails with INVALID_FEATURE before the body runs; the body
  // works on the device's own copy, so changes outlive the camera handle.
  std::string args = "feature=" + num(feature) + (more.empty() ? "" : " " + more);
  return camera_call(camera, name, std::move(args), [&](SimCamera&, Device& d) -> dc1394error_t {
    dc1394_sim::FeatureConfig* f = feature == DC1394_FEATURE_GAIN      ? &d.gain
                                   : feature == DC1394_FEATURE_SHUTTER ? &d.shutter
                                                                       : nullptr;
    if (f == nullptr) return DC1394_INVALID_FEATURE;
    return body(*f);
  });
}

}  // namespace

#pragma GCC visibility push(default)
extern "C" {

// Lets a test see that the stand-in, not the real library, was loaded.
int orlund_dc1394_sim_loaded(void) { return 1; }

// For the stand-in's own tests: the scene number of a dequeued frame (see
// scene.hpp), and how many frames a full ring has lost so far.
uint64_t orlund_dc1394_sim_frame_sequence(const dc1394video_frame_t* frame) {
  // Only meaningful for frames handed out by dc1394_capture_dequeue, whose records carry the
  // sequence.
  return reinterpret_cast<const FrameRecord*>(frame)->sequence;
}

uint64_t orlund_dc1394_sim_dropped(dc1394camera_t* camera) {
  Capture* cap = sim(camera)->capture.get();
  if (!cap) return 0;
  // Read under the capture lock because the generator thread updates it.
  std::lock_guard lock(cap->mu);
  return cap->dropped;
}

// The environment is read afresh for each context; on a parse error the reason goes to stderr and
// no context is made.
dc1394_t* dc1394_new(void) {
  std::string error;
  auto config = dc1394_sim::read_config(error);
  if (!config) {
    std::fprintf(stderr, "dc1394 sim: %s\n", error.c_str());
    return nullptr;
  }
  auto ctx = std::make_unique<__dc1394_t>();
  ctx->config = std::move(*config);
  if (!ctx->config.call_log.empty()) {
    // Opened for appending, so several contexts or runs add to one log.
    ctx->log = std::fopen(ctx->config.call_log.c_str(), "a");
    if (ctx->log == nullptr) std::perror("dc1394 sim: call log");
  }
  for (const auto& cam : ctx->config.cameras) {
    auto d = std::make_unique<Device>();
    d->config = cam;
    d->mode = cam.mode;
    d->width = cam.width;
    d->height = cam.height;
    d->coding = cam.coding;
    d->gain = cam.gain;
    d->shutter = cam.shutter;
    ctx->devices.push_back(std::move(d));
  }
  // The count lives in this new context, so nth is always 1 here: only a null request with nth 0
  // or 1 applies, and injected failure codes are not applied to this call.
  Call call(ctx.get(), "dc1394_new");
  if (call.wants_null()) {
    call.done_text(" = NULL");
    // The unique_ptr still owns the context, so returning null frees it; only the log needs
    // closing by hand.
    if (ctx->log) std::fclose(ctx->log);
    return nullptr;
  }
  call.done_text(" = ctx");
  // The context becomes the target of the context-free calls from here on.
  std::lock_guard lock(g_current_mu);
  g_current = ctx.get();
  return ctx.release();
}

void dc1394_free(dc1394_t* ctx) {
  if (ctx == nullptr) return;
  // Logged before the context is unlinked and its log closed, so this call's line still reaches
  // the file.
  Call(ctx, "dc1394_free").done_text("");
  {
    std::lock_guard lock(g_current_mu);
    if (g_current == ctx) g_current = nullptr;
  }
  if (ctx->log) std::fclose(ctx->log);
  delete ctx;
}

// An injected failure is checked before a null request; a null request still reports success with
// no list.
dc1394error_t dc1394_camera_enumerate(dc1394_t* ctx, dc1394camera_list_t** list) {
  Call call(ctx, "dc1394_camera_enumerate");
  if (call.injected()) return call.done(call.injected());
  if (call.wants_null()) {
    *list = nullptr;
    return call.done(DC1394_SUCCESS);
  }
  auto* l = new dc1394camera_list_t{};
  l->num = static_cast<std::uint32_t>(ctx->config.cameras.size());
  // At least one element is allocated even with no cameras, and dc1394_camera_free_list deletes it
  // with delete[].
  l->ids = new dc1394camera_id_t[l->num > 0 ? l->num : 1]{};
  for (std::uint32_t i = 0; i < l->num; ++i) {
    // The unit is narrowed to 16 bits for the list entry.
    l->ids[i].unit = static_cast<std::uint16_t>(ctx->config.cameras[i].unit);
    l->ids[i].guid = ctx->config.cameras[i].guid;
  }
  *list = l;
  return call.done(DC1394_SUCCESS);
}

// Takes no context, so the line goes to the newest live context's log, and it is logged even for a
// null list.
void dc1394_camera_free_list(dc1394camera_list_t* list) {
  {
    std::lock_guard lock(g_current_mu);
    if (g_current) Call(g_current, "dc1394_camera_free_list").done_text("");
  }
  if (list == nullptr) return;
  delete[] list->ids;
  delete list;
}

dc1394camera_t* dc1394_camera_new(dc1394_t* ctx, uint64_t guid) {
  Call call(ctx, "dc1394_camera_new", "guid=" + std::to_string(guid));
  unsigned index = 0;
  // The first configured camera with this guid is used, so a duplicate guid can never open the
  // later entry; injected failure codes are not applied to this call.
  for (; index < ctx->config.cameras.size(); ++index) {
    if (ctx->config.cameras[index].guid == guid) break;
  }
  if (index == ctx->config.cameras.size() || call.wants_null()) {
    call.done_text(" = NULL");
    return nullptr;
  }
  auto* cam = new SimCamera;
  const CameraConfig& c = ctx->config.cameras[index];
  cam->ctx = ctx;
  cam->index = index;
  cam->vendor = c.vendor;
  cam->model = c.model;
  cam->record.self = cam;
  dc1394camera_t& pub = cam->record.pub;
  pub.guid = c.guid;
  pub.unit = static_cast<int>(c.unit);
  pub.iidc_version = DC1394_IIDC_VERSION_1_31;
  // These point into the SimCamera's own strings and are valid until dc1394_camera_free.
  pub.vendor = cam->vendor.data();
  pub.model = cam->model.data();
  pub.vendor_id = 0x0814;
  pub.model_id = index;
  pub.can_switch_on_off = DC1394_TRUE;
  call.done_text(" = cam" + std::to_string(index));
  return &cam->record.pub;
}

void dc1394_camera_free(dc1394camera_t* camera) {
  if (camera == nullptr) return;
  SimCamera* cam = sim(camera);
  Call(cam, "dc1394_camera_free").done_text("");
  // Resetting the capture first stops and joins its generator before the camera it points into is
  // deleted.
  cam->capture.reset();
  delete cam;
}

dc1394error_t dc1394_video_get_transmission(dc1394camera_t* camera, dc1394switch_t* pwr) {
  return camera_call(camera, "dc1394_video_get_transmission", "", [&](SimCamera&, Device& d) {
    *pwr = d.transmitting.load() ? DC1394_ON : DC1394_OFF;
    return DC1394_SUCCESS;
  });
}

dc1394error_t dc1394_video_set_transmission(dc1394camera_t* camera, dc1394switch_t pwr) {
  return camera_call(camera, "dc1394_video_set_transmission", "on=" + num(pwr),
                     [&](SimCamera&, Device& d) -> dc1394error_t {
                       if (pwr != DC1394_ON && pwr != DC1394_OFF) return DC1394_INVALID_ARGUMENT_VALUE;
                       // Only the flag changes; the generator sees it within its 2 ms poll.
                       d.transmitting.store(pwr == DC1394_ON);
                       return DC1394_SUCCESS;
                     });
}

dc1394error_t dc1394_video_get_mode(dc1394camera_t* camera, dc1394video_mode_t* mode) {
  return camera_call(camera, "dc1394_video_get_mode", "", [&](SimCamera&, Device& d) {
    *mode = static_cast<dc1394video_mode_t>(d.mode);
    return DC1394_SUCCESS;
  });
}

dc1394error_t dc1394_video_set_mode(dc1394camera_t* camera, dc1394video_mode_t mode) {
  return camera_call(camera, "dc1394_video_set_mode", "mode=" + num(mode), [&](SimCamera&, Device& d) -> dc1394error_t {
    // A camera that refuses Format_7 returns the configured error code here, not a fixed one.
    if (mode == DC1394_VIDEO_MODE_FORMAT7_0 && d.config.refuse_format7_0)
      return static_cast<dc1394error_t>(*d.config.refuse_format7_0);
    // Format_7 modes other than FORMAT7_0 fail here, since they have no fixed-mode entry. The
    // region is left as it is.
    if (mode != DC1394_VIDEO_MODE_FORMAT7_0 && !fixed_mode(mode)) return DC1394_INVALID_VIDEO_MODE;
    d.mode = mode;
    return DC1394_SUCCESS;
  });
}

dc1394bool_t dc1394_is_video_mode_scalable(dc1394video_mode_t mode) {
  // The answer depends only on the mode number; the call is logged only when a live context
  // exists.
  dc1394bool_t r = is_format7(mode) ? DC1394_TRUE : DC1394_FALSE;
  std::lock_guard lock(g_current_mu);
  if (g_current) Call(g_current, "dc1394_is_video_mode_scalable", "mode=" + num(mode)).done_text(" = " + num(r));
  return r;
}

dc1394error_t dc1394_format7_get_image_size(dc1394camera_t* camera, dc1394video_mode_t mode, uint32_t* width,
                                            uint32_t* height) {
  return format7_call(camera, "dc1394_format7_get_image_size", mode, "", region_size(width, height));
}

dc1394error_t dc1394_format7_get_max_image_size(dc1394camera_t* camera, dc1394video_mode_t mode, uint32_t* width,
                                                uint32_t* height) {
  // The maximum is the configured sensor size, while dc1394_format7_get_image_size reports the
  // current region.
  return format7_call(camera, "dc1394_format7_get_max_image_size", mode, "", [&](Device& d) {
    *width = d.config.width;
    *height = d.config.height;
    return DC1394_SUCCESS;
  });
}

// Fixed modes by the IIDC table; a Format_7 mode by its current region.
dc1394error_t dc1394_get_image_size_from_video_mode(dc1394camera_t* camera, dc1394video_mode_t mode,
                                                    uint32_t* width, uint32_t* height) {
  const char* name = "dc1394_get_image_size_from_video_mode";
  // Format_7 modes go through format7_call, so modes 89 to 95 come back as INVALID_VIDEO_MODE and
  // are logged there.
  if (is_format7(mode)) return format7_call(camera, name, mode, "", region_size(width, height));
  return camera_call(camera, name, "mode=" + num(mode),
                     [&](SimCamera&, Device&) -> dc1394error_t {
                       const FixedMode* f = fixed_mode(mode);
                       if (!f) return DC1394_INVALID_VIDEO_MODE;
                       *width = f->width;
                       *height = f->height;
                       return DC1394_SUCCESS;
                     });
}

dc1394error_t dc1394_format7_get_image_position(dc1394camera_t* camera, dc1394video_mode_t mode, uint32_t* left,
                                                uint32_t* top) {
  return format7_call(camera, "dc1394_format7_get_image_position", mode, "", [&](Device& d) {
    *left = d.left;
    *top = d.top;
    return DC1394_SUCCESS;
  });
}

dc1394error_t dc1394_format7_get_packet_size(dc1394camera_t* camera, dc1394video_mode_t mode, uint32_t* size) {
  return format7_call(camera, "dc1394_format7_get_packet_size", mode, "", [&](Device& d) {
    *size = d.config.packet_size;
    return DC1394_SUCCESS;
  });
}

dc1394error_t dc1394_format7_set_roi(dc1394camera_t* camera, dc1394video_mode_t mode, dc1394color_coding_t coding,
                                     int32_t packet_size, int32_t left, int32_t top, int32_t width, int32_t height) {
  std::string args = "coding=" + num(coding) + " packet_size=" + num(packet_size) + " left=" + num(left) +
                     " top=" + num(top) + " width=" + num(width) + " height=" + num(height);
  // packet_size is only logged; the packet size stays the configured one.
  return format7_call(camera, "dc1394_format7_set_roi", mode, args, [&](Device& d) -> dc1394error_t {
    std::uint32_t new_coding = d.coding;
    // QUERY_FROM_CAMERA keeps the current coding; any other coding must be the current one or
    // appear in the configured list.
    if (static_cast<int>(coding) != DC1394_QUERY_FROM_CAMERA) {
      bool known = static_cast<std::uint32_t>(coding) == d.coding;
      for (auto c : d.config.codings) known = known || c == static_cast<std::uint32_t>(coding);
      if (!known) return DC1394_INVALID_COLOR_CODING;
      new_coding = static_cast<std::uint32_t>(coding);
    }
    // Checked in 64 bits so left + width cannot wrap. On a 640-wide sensor, left 600 with width 40
    // is accepted and width 41 is refused; every check comes before any assignment, so a refusal
    // changes nothing.
    if (left < 0 || top < 0 || width <= 0 || height <= 0 ||
        static_cast<std::int64_t>(left) + width > static_cast<std::int64_t>(d.config.width) ||
        static_cast<std::int64_t>(top) + height > static_cast<std::int64_t>(d.config.height))
      return DC1394_INVALID_ARGUMENT_VALUE;
    d.coding = new_coding;
    d.left = static_cast<std::uint32_t>(left);
    d.top = static_cast<std::uint32_t>(top);
    d.width = static_cast<std::uint32_t>(width);
    d.height = static_cast<std::uint32_t>(height);
    return DC1394_SUCCESS;
  });
}

dc1394error_t dc1394_format7_get_color_coding(dc1394camera_t* camera, dc1394video_mode_t mode,
                                              dc1394color_coding_t* coding) {
  return format7_call(camera, "dc1394_format7_get_color_coding", mode, "", current_coding(coding));
}

dc1394error_t dc1394_get_color_coding_from_video_mode(dc1394camera_t* camera, dc1394video_mode_t mode,
                                                      dc1394color_coding_t* coding) {
  const char* name = "dc1394_get_color_coding_from_video_mode";
  if (is_format7(mode)) return format7_call(camera, name, mode, "", current_coding(coding));
  return camera_call(camera, name, "mode=" + num(mode),
                     [&](SimCamera&, Device&) -> dc1394error_t {
                       const FixedMode* f = fixed_mode(mode);
                       if (!f) return DC1394_INVALID_VIDEO_MODE;
                       *coding = static_cast<dc1394color_coding_t>(f->coding);
                       return DC1394_SUCCESS;
                     });
}

dc1394error_t dc1394_format7_set_color_coding(dc1394camera_t* camera, dc1394video_mode_t mode,
                                              dc1394color_coding_t coding) {
  return format7_call(camera, "dc1394_format7_set_color_coding", mode, "coding=" + num(coding),
                      [&](Device& d) -> dc1394error_t {
                        // Unlike dc1394_format7_set_roi, the current coding is accepted only if it
                        // also appears in the configured list.
                        for (auto c : d.config.codings) {
                          if (c != static_cast<std::uint32_t>(coding)) continue;
                          d.coding = c;
                          return DC1394_SUCCESS;
                        }
                        return DC1394_INVALID_COLOR_CODING;
                      });
}

dc1394error_t dc1394_format7_get_color_filter(dc1394camera_t* camera, dc1394video_mode_t mode,
                                              dc1394color_filter_t* filter) {
  return format7_call(camera, "dc1394_format7_get_color_filter", mode, "", [&](Device& d) {
    *filter = static_cast<dc1394color_filter_t>(d.config.filter);
    return DC1394_SUCCESS;
  });
}

dc1394error_t dc1394_format7_get_color_codings(dc1394camera_t* camera, dc1394video_mode_t mode,
                                               dc1394color_codings_t* codings) {
  return format7_call(camera, "dc1394_format7_get_color_codings", mode, "", [&](Device& d) {
    const auto& list = d.config.codings;
    // Capped at the size of the struct's fixed array; later entries in the list are dropped.
    codings->num = static_cast<std::uint32_t>(std::min<std::size_t>(list.size(), DC1394_COLOR_CODING_NUM));
    for (std::uint32_t i = 0; i < codings->num; ++i) codings->codings[i] = static_cast<dc1394color_coding_t>(list[i]);
    return DC1394_SUCCESS;
  });
}

dc1394error_t dc1394_feature_get_value(dc1394camera_t* camera, dc1394feature_t feature, uint32_t* value) {
  return feature_call(camera, "dc1394_feature_get_value", feature, "", [&](dc1394_sim::FeatureConfig& f) {
    *value = f.value;
    return DC1394_SUCCESS;
  });
}

dc1394error_t dc1394_feature_set_value(dc1394camera_t* camera, dc1394feature_t feature, uint32_t value) {
  return feature_call(camera, "dc1394_feature_set_value", feature, "value=" + num(value),
                      [&](dc1394_sim::FeatureConfig& f) -> dc1394error_t {
                        // The range is inclusive at both ends.
                        if (value < f.min || value > f.max) return DC1394_REQ_VALUE_OUTSIDE_RANGE;
                        f.value = value;
                        return DC1394_SUCCESS;
                      });
}

dc1394error_t dc1394_feature_get_boundaries(dc1394camera_t* camera, dc1394feature_t feature, uint32_t* min,
                                            uint32_t* max) {
  return feature_call(camera, "dc1394_feature_get_boundaries", feature, "", [&](dc1394_sim::FeatureConfig& f) {
    *min = f.min;
    *max = f.max;
    return DC1394_SUCCESS;
  });
}

dc1394error_t dc1394_feature_get_mode(dc1394camera_t* camera, dc1394feature_t feature, dc1394feature_mode_t* mode) {
  return feature_call(camera, "dc1394_feature_get_mode", feature, "", [&](dc1394_sim::FeatureConfig& f) {
    *mode = static_cast<dc1394feature_mode_t>(f.mode);
    return DC1394_SUCCESS;
  });
}

dc1394error_t dc1394_feature_set_mode(dc1394camera_t* camera, dc1394feature_t feature, dc1394feature_mode_t mode) {
  return feature_call(camera, "dc1394_feature_set_mode", feature, "mode=" + num(mode),
                      [&](dc1394_sim::FeatureConfig& f) -> dc1394error_t {
                        // Only valid modes can be set, but a configured mode can be any number and
                        // dc1394_feature_get_mode returns it as it stands.
                        if (mode < DC1394_FEATURE_MODE_MIN || mode > DC1394_FEATURE_MODE_MAX)
                          return DC1394_INVALID_FEATURE_MODE;
                        f.mode = mode;
                        return DC1394_SUCCESS;
                      });
}

dc1394error_t dc1394_feature_get_power(dc1394camera_t* camera, dc1394feature_t feature, dc1394switch_t* pwr) {
  return camera_call(camera, "dc1394_feature_get_power", "feature=" + num(feature),
                     [&](SimCamera&, Device& d) -> dc1394error_t {
                       // TRIGGER reports its configured number unconverted; GAIN and SHUTTER
                       // always report ON.
                       if (feature == DC1394_FEATURE_TRIGGER) store_raw(pwr, d.config.trigger_power);
                       else if (feature == DC1394_FEATURE_GAIN || feature == DC1394_FEATURE_SHUTTER) *pwr = DC1394_ON;
                       else return DC1394_INVALID_FEATURE;
                       return DC1394_SUCCESS;
                     });
}

// Checks run in order: injected failure, an existing capture, a buffer count of 1 to 1024, then
// the mode. Any refusal returns before a thread exists, and the partly built capture is freed.
dc1394error_t dc1394_capture_setup(dc1394camera_t* camera, uint32_t num_dma_buffers, uint32_t flags) {
  SimCamera* cam = sim(camera);
  Call call(cam, "dc1394_capture_setup", "buffers=" + num(num_dma_buffers) + " flags=" + num(flags));
  if (call.injected()) return call.done(call.injected());
  if (cam->capture) return call.done(DC1394_CAPTURE_IS_RUNNING);
  if (num_dma_buffers == 0 || num_dma_buffers > 1024) return call.done(DC1394_INVALID_ARGUMENT_VALUE);
  Device* d = device_of(cam);
  auto cap = std::make_unique<Capture>();
  cap->device = d;
  cap->camera = camera;
  Geometry& g = cap->g;
  g.mode = d->mode;
  if (is_format7(d->mode)) {
    g.left = d->left, g.top = d->top, g.width = d->width, g.height = d->height, g.coding = d->coding;
  } else if (const FixedMode* f = fixed_mode(d->mode)) {
    g.left = 0, g.top = 0, g.width = f->width, g.height = f->height, g.coding = f->coding;
  } else {
    return call.done(DC1394_INVALID_VIDEO_MODE);
  }
  const CameraConfig& c = d->config;
  g.filter = c.filter;
  g.little_endian = c.little_endian;
  g.packet_size = c.packet_size;
  // For example, 640 pixels at one byte with no padding give a stride of 640 and an image of
  // 307200 bytes; with 16 tail bytes each buffer holds 307216.
  g.stride = g.width * bytes_per_pixel(g.coding) + c.padding;
  g.image_bytes = static_cast<std::uint64_t>(g.stride) * g.height;
  g.allocated = g.image_bytes + c.tail_bytes;
  g.total_bytes = g.allocated;
  // A short_by larger than the whole buffer gives a total of 0 rather than wrapping.
  g.short_total_bytes = c.short_by > g.allocated ? 0 : g.allocated - c.short_by;
  g.short_from = c.short_from;
  // Semaphore mode makes each read take exactly one from the counter, which is what keeps it equal
  // to the number of ready frames; nonblocking so that reading can never hang.
  cap->fd = ::eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
  if (cap->fd < 0) return call.done(DC1394_FAILURE);
  for (std::uint32_t i = 0; i < num_dma_buffers; ++i) {
    // At least one byte, so each frame's image pointer points into a real allocation even when the
    // image is empty.
    cap->buffers.emplace_back(g.allocated > 0 ? g.allocated : 1, 0);
    auto rec = std::make_unique<FrameRecord>();
    std::memset(&rec->pub, 0, sizeof rec->pub);
    dc1394video_frame_t& f = rec->pub;
    f.image = cap->buffers.back().data();
    f.size[0] = g.width, f.size[1] = g.height;
    f.position[0] = g.left, f.position[1] = g.top;
    f.color_coding = static_cast<dc1394color_coding_t>(g.coding);
    f.color_filter = static_cast<dc1394color_filter_t>(g.filter);
    // Two-byte codings report a depth of 16, all others 8.
    f.data_depth = bytes_per_pixel(g.coding) == 2 ? 16 : 8;
    f.stride = g.stride;
    f.video_mode = static_cast<dc1394video_mode_t>(g.mode);
    f.image_bytes = static_cast<std::uint32_t>(g.image_bytes);
    set_sizes(f, g, 0);
    f.packet_size = g.packet_size;
    // Rounded up: 307200 bytes in 4096-byte packets gives 75; a zero packet size gives 0 rather
    // than dividing by zero.
    f.packets_per_frame = g.packet_size ? static_cast<std::uint32_t>((g.allocated + g.packet_size - 1) / g.packet_size) : 0;
    f.camera = camera;
    f.id = i;
    f.allocated_image_bytes = g.allocated;
    store_raw(&f.little_endian, g.little_endian);
    rec->owner = cap.get();
    rec->dequeued = false;
    cap->frames.push_back(std::move(rec));
    // Every buffer starts free, so the generator can fill all of them before the caller dequeues
    // any.
    cap->free_list.push_back(i);
  }
  Capture* raw = cap.get();
  // The thread keeps the raw pointer; moving the unique_ptr into the camera does not move the
  // Capture itself.
  cap->generator = std::thread([raw] { raw->run(); });
  cam->capture = std::move(cap);
  return call.done(DC1394_SUCCESS);
}

dc1394error_t dc1394_capture_stop(dc1394camera_t* camera) {
  return camera_call(camera, "dc1394_capture_stop", "", [](SimCamera& cam, Device&) -> dc1394error_t {
    if (!cam.capture) return DC1394_CAPTURE_IS_NOT_SET;
    // Destroying the capture stops and joins the generator, closes the eventfd and frees every
    // buffer.
    cam.capture.reset();
    return DC1394_SUCCESS;
  });
}

int dc1394_capture_get_fileno(dc1394camera_t* camera) {
  SimCamera* cam = sim(camera);
  Call(cam, "dc1394_capture_get_fileno").done_text("");
  // -1 when no capture is set up.
  return cam->capture ? cam->capture->fd : -1;
}

dc1394error_t dc1394_capture_dequeue(dc1394camera_t* camera, dc1394capture_policy_t policy,
                                     dc1394video_frame_t** frame) {
  SimCamera* cam = sim(camera);
  // The frame pointer is nulled before any check, so each failing or empty path leaves it null.
  Call call(cam, "dc1394_capture_dequeue", "policy=" + num(policy));
  *frame = nullptr;
  if (call.injected()) return call.done(call.injected());
  if (policy != DC1394_CAPTURE_POLICY_WAIT && policy != DC1394_CAPTURE_POLICY_POLL)
    return call.done(DC1394_INVALID_CAPTURE_POLICY);
  Capture* cap = cam->capture.get();
  if (!cap) return call.done(DC1394_CAPTURE_IS_NOT_SET);
  // A null request reports success with no frame, like a poll that found nothing.
  if (call.wants_null()) return call.done(DC1394_SUCCESS);
  std::unique_lock lock(cap->mu);
  // WAIT blocks until a frame is published or the capture stops; POLL goes straight on and returns
  // success with no frame when nothing is ready.
  if (policy == DC1394_CAPTURE_POLICY_WAIT) cap->ready_cv.wait(lock, [&] { return cap->stop || !cap->ready.empty(); });
  if (cap->ready.empty()) return call.done(DC1394_SUCCESS);
  std::uint32_t id = cap->ready.front();
  cap->ready.pop_front();
  std::uint64_t value = 0;
  // Takes one from the eventfd to match the frame just taken from ready.
  if (::read(cap->fd, &value, sizeof value) != sizeof value) std::perror("dc1394 sim: eventfd read");
  FrameRecord& rec = *cap->frames[id];
  rec.dequeued = true;
  // The frames still waiting after this one.
  rec.pub.frames_behind = static_cast<std::uint32_t>(cap->ready.size());
  *frame = &rec.pub;
  return call.done(DC1394_SUCCESS);
}

dc1394error_t dc1394_capture_enqueue(dc1394camera_t* camera, dc1394video_frame_t* frame) {
  return camera_call(camera, "dc1394_capture_enqueue", "", [&](SimCamera& cam, Device&) -> dc1394error_t {
    Capture* cap = cam.capture.get();
    if (!cap) return DC1394_CAPTURE_IS_NOT_SET;
    std::lock_guard lock(cap->mu);
    // The frame is found by its pointer among this capture's records; a pointer it does not own,
    // or one already given back, is refused.
    for (auto& rec : cap->frames) {
      if (&rec->pub != frame) continue;
      if (!rec->dequeued) return DC1394_INVALID_ARGUMENT_VALUE;  // given back twice
      rec->dequeued = false;
      // Back on the free list and the generator woken, since it may be waiting on a full ring.
      cap->free_list.push_back(rec->pub.id);
      cap->free_cv.notify_all();
      return DC1394_SUCCESS;
    }
    return DC1394_INVALID_ARGUMENT_VALUE;
  });
}

}  // extern "C"
#pragma GCC visibility pop
