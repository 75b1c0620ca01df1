// The tracker's states holding image-primitive buffers, as plainly as the
// steps read: the definition that the fused engine is tested against.

#include <optional>

#include "background_model/background_model.hpp"
#include "background_model/image_helpers.hpp"
#include "lib/engine.hpp"
#include "pixlane/ops.hpp"

namespace tessory::detail {
namespace {

using pixlane::ImageBufF32;

// Copies the buffer's contents into a vector. The element count is length() divided by sizeof(T),
// so length() is read as a byte count: 32 bytes of float give 8 elements.
template <class T>
std::vector<T> pixels_of(const pixlane::ImageBuf<T>& img) {
  return std::vector<T>(img.data(), img.data() + img.length() / sizeof(T));
}

// Calls must come in order: start_accumulation or fill_accumulators sets both accumulators,
// accumulate may follow, and make_ready turns them into state_, which update, detect and snapshot
// then use.
class ReferenceEngine final : public Engine {
 public:
  ReferenceEngine(std::int32_t width, std::int32_t height) : width_(width), height_(height) {}

  // Seeds the mean with the frame and the mean of squares with the frame squared per pixel.
  Res<> start_accumulation(const FrameView& frame) override {
    ImageBufF32 mean = ORLUND_TRY(convert_u8_to_f32(frame));
    ImageBufF32 mean_sq = ORLUND_TRY(convert_u8_to_f32(frame));
    ORLUND_TRY(lift(pixlane::sqr(mean_sq.view_mut())));
    mean_.emplace(std::move(mean));
    mean_sq_.emplace(std::move(mean_sq));
    return {};
  }
  // The squared frame is blended into mean_sq_ with the same weight as the frame into mean_, so
  // the two stay in step.
  Res<> accumulate(const FrameView& frame) override {
    ORLUND_TRY(lift(pixlane::add_weighted(frame, mean_->view_mut(), kBlendWeight)));
    ImageBufF32 sq = ORLUND_TRY(convert_u8_to_f32(frame));
    ORLUND_TRY(lift(pixlane::sqr(sq.view_mut())));
    ORLUND_TRY(lift(pixlane::add_weighted(sq.view(), mean_sq_->view_mut(), kBlendWeight)));
    return {};
  }
  // For a value of 10 the mean holds 10 and the mean of squares 100 at every pixel.
  Res<> fill_accumulators(float value) override {
    ImageBufF32 mean = ORLUND_TRY(lift(ImageBufF32::create(width_, height_, value)));
    ImageBufF32 mean_sq = ORLUND_TRY(copy_f32(mean));
    ORLUND_TRY(lift(pixlane::sqr(mean_sq.view_mut())));
    mean_.emplace(std::move(mean));
    mean_sq_.emplace(std::move(mean_sq));
    return {};
  }
  // The accumulators are moved out and cleared, so a new accumulation must start before make_ready
  // is called again.
  Res<> make_ready(const FrameView& frame, const ImPtDetectCfg& cfg) override {
    ImageBufF32 mean = std::move(*mean_);
    ImageBufF32 mean_sq = std::move(*mean_sq_);
    mean_.reset();
    mean_sq_.reset();
    state_.emplace(ORLUND_TRY(TrackingState::create(frame, std::move(mean), std::move(mean_sq), cfg)));
    return {};
  }
  Res<> update(const FrameView& frame, const ImPtDetectCfg& cfg) override {
    return state_->model.update(frame, cfg);
  }
  Res<std::vector<DetectedPoint>> detect(const FrameView& frame, std::int64_t frame_number,
                                         const ImPtDetectCfg& cfg, const Mask& mask) override {
    return detect_points(*state_, frame, frame_number, cfg, mask);
  }
  // Nothing is cached from the mask, since detect receives it on every call.
  void mask_changed(const Mask&) override {}
  void reset() override {
    mean_.reset();
    mean_sq_.reset();
    state_.reset();
  }
  ModelSnapshot snapshot() const override {
    const BackgroundModel& m = state_->model;
    return ModelSnapshot{pixels_of(m.mean), pixels_of(m.mean8), pixels_of(m.mean_sq),
                         pixels_of(m.comparison)};
  }

 private:
  std::int32_t width_;
  std::int32_t height_;
  std::optional<ImageBufF32> mean_;
  std::optional<ImageBufF32> mean_sq_;
  std::optional<TrackingState> state_;
};

}  // namespace

std::unique_ptr<Engine> make_reference_engine(std::int32_t width, std::int32_t height) {
  return std::make_unique<ReferenceEngine>(width, height);
}

}  // namespace tessory::detail
