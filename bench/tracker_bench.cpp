// One frame through the tracker at 1280x1024 MONO8, beside the same pipeline
// built from OpenCV calls on preallocated images (single-threaded) and beside
// a memcpy of the frame. Cases are <case>/ours, <case>/opencv, <case>/memcpy;
// one item is one frame. Two cases have a further peer: the search for 100
// points beside the ready frame that searches for one (<case>/ready), and
// the update frame and the ready frame beside a loop with the least memory
// traffic each needs and trivial arithmetic (<case>/floor), which no
// implementation of the model's layout can beat. The update frame has a
// third: the same tracker on an image small enough for its data to stay in
// the cache (<case>/cached), the cost of its arithmetic alone; and the cycle
// has a floor of its own, the ready frame's traffic with the update's once
// in 101 frames; the search for 100 points has one too, the ready frame's
// traffic with the least work of each further point (its window's moments
// and the window cleared).
//
// Unless told otherwise, every benchmark runs five times, the runs of all of
// them shuffled, and the medians are compared: on a shared machine the load
// changes from second to second, which would otherwise favour whichever
// case ran in a quiet moment.
//
// Before any timing, both pipelines run the same frames from the same model
// and must report the same points; a case whose pipelines disagree fails.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "pixlane/moments.hpp"
#include "tessory/tracker.hpp"

namespace {

using shared_types::ContrastPolarity;
using tessory::ImPtDetectCfg;
using tessory::ImTracker;

constexpr int kW = 1280;
constexpr int kH = 1024;
constexpr int kFrames = 8;

// A fixed noisy background, a little temporal noise (from `seed`), and
// `spots` Gaussian spots on a grid wider than the measuring window, moving a
// few pixels from frame to frame. Every set of frames shows the same
// background, as a camera does: frames of another scene would keep an
// updated model from ever settling.
std::vector<dax::Frame> make_frames(int spots, bool with_spots, std::uint32_t seed) {
  std::mt19937 scene(1);
  std::vector<std::uint8_t> base(static_cast<std::size_t>(kW) * kH);
  for (auto& p : base) p = static_cast<std::uint8_t>(50 + scene() % 20);
  std::mt19937 rng(seed);
  std::vector<dax::Frame> frames;
  for (int k = 0; k < kFrames; ++k) {
    dax::Frame f;
    f.image_data = base;
    for (auto& p : f.image_data) p = static_cast<std::uint8_t>(p + rng() % 5);
    if (with_spots) {
      for (int s = 0; s < spots; ++s) {
        // The first spots nearest the image centre.
        const int col = 9 + ((s % 10) % 2 == 0 ? 1 : -1) * ((s % 10 + 1) / 2);
        const int row = 7 + ((s / 10) % 2 == 0 ? 1 : -1) * ((s / 10 + 1) / 2);
        const double cx = 40 + col * 64 + 3 * k + 0.37;
        const double cy = 40 + row * 64 + 2 * k + 0.61;
        for (int y = static_cast<int>(cy) - 8; y <= static_cast<int>(cy) + 8; ++y)
          for (int x = static_cast<int>(cx) - 8; x <= static_cast<int>(cx) + 8; ++x) {
            const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            auto& p = f.image_data[static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)];
            p = static_cast<std::uint8_t>(std::min(255.0, p + (120.0 + s % 7) * std::exp(-d2 / 8.0)));
          }
      }
    }
    f.host_frame_number = static_cast<std::uint64_t>(k);
    f.roi = shared_types::FrameROI{0, 0, kW, kH};
    f.stride = kW;
    frames.push_back(std::move(f));
  }
  return frames;
}

struct Point {
  double x, y;
};

// The tracker's pipeline written with OpenCV, images allocated once.
class CvPipeline {
 public:
  CvPipeline(const ImPtDetectCfg& cfg, const tessory::ModelSnapshot& model, const std::vector<std::uint8_t>& mask)
      : cfg_(cfg) {
    mean_ = cv::Mat(kH, kW, CV_32F);
    mean_sq_ = cv::Mat(kH, kW, CV_32F);
    mean8_ = cv::Mat(kH, kW, CV_8U);
    cmp_ = cv::Mat(kH, kW, CV_8U);
    std::memcpy(mean_.data, model.mean.data(), model.mean.size() * sizeof(float));
    std::memcpy(mean_sq_.data, model.mean_of_squares.data(), model.mean_of_squares.size() * sizeof(float));
    std::memcpy(mean8_.data, model.mean8.data(), model.mean8.size());
    std::memcpy(cmp_.data, model.comparison.data(), model.comparison.size());
    mask_ = cv::Mat(kH, kW, CV_8U);
    std::memcpy(mask_.data, mask.data(), mask.size());
    has_mask_ = cv::countNonZero(mask_) > 0;
    for (cv::Mat* m : {&contrast_, &margin_, &bright_}) *m = cv::Mat(kH, kW, CV_8U);
    for (cv::Mat* m : {&frame_f_, &sq_, &m2_, &var_, &spread_}) *m = cv::Mat(kH, kW, CV_32F);
  }

  static cv::Mat view(const dax::Frame& f) {
    return cv::Mat(kH, kW, CV_8U, const_cast<std::uint8_t*>(f.image_data.data()), f.stride);
  }

  void accumulate(const cv::Mat& frame) {
    cv::accumulateWeighted(frame, mean_, 0.05);
    frame.convertTo(frame_f_, CV_32F);
    cv::multiply(frame_f_, frame_f_, sq_);
    cv::accumulateWeighted(sq_, mean_sq_, 0.05);
  }

  void update(const cv::Mat& frame) {
    accumulate(frame);
    mean_.convertTo(mean8_, CV_8U);
    cv::multiply(mean_, mean_, m2_);
    cv::subtract(mean_sq_, m2_, var_);
    cv::absdiff(var_, cv::Scalar(0), spread_);
    cv::sqrt(spread_, spread_);
    spread_.convertTo(cmp_, CV_8U, cfg_.n_sigma);
    cv::compare(mean8_, cv::Scalar(cfg_.bright_non_gaussian_cutoff), bright_, cv::CMP_GT);
    cmp_.setTo(cv::Scalar(cfg_.bright_non_gaussian_replacement), bright_);
  }

  std::vector<Point> detect(const cv::Mat& frame) {
    switch (cfg_.polarity) {
      case ContrastPolarity::DetectLight: cv::subtract(frame, mean8_, contrast_); break;
      case ContrastPolarity::DetectDark: cv::subtract(mean8_, frame, contrast_); break;
      case ContrastPolarity::DetectAbsDiff: cv::absdiff(frame, mean8_, contrast_); break;
    }
    if (has_mask_) contrast_.setTo(cv::Scalar(0), mask_);
    if (cfg_.use_cmp) cv::max(cmp_, cv::Scalar(cfg_.diff_threshold), cmp_);
    std::vector<Point> points;
    const int r = cfg_.feature_window_size;
    while (points.size() < cfg_.max_num_points) {
      double peak = 0;
      cv::Point loc;
      int value = 0;
      if (cfg_.use_cmp) {
        cv::subtract(contrast_, cmp_, margin_);
        cv::minMaxLoc(margin_, nullptr, &peak, nullptr, &loc);
        value = contrast_.at<std::uint8_t>(loc);
        if (peak == 0) break;
      } else {
        cv::minMaxLoc(contrast_, nullptr, &peak, nullptr, &loc);
        value = static_cast<int>(peak);
        if (value < cfg_.diff_threshold) break;
      }
      const int x0 = std::max(loc.x - r, 0), x1 = std::min(loc.x + r, kW - 1);
      const int y0 = std::max(loc.y - r, 0), y1 = std::min(loc.y + r, kH - 1);
      cv::Mat win = contrast_(cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1));
      const int cut = std::max(static_cast<int>(static_cast<float>(value) * cfg_.clear_fraction),
                               int{cfg_.despeckle_threshold});
      if (cut > 0) cv::threshold(win, win, cut - 1, 0, cv::THRESH_TOZERO);
      const cv::Moments m = cv::moments(win);
      if (m.m00 == 0) break;
      points.push_back({x0 + m.m10 / m.m00, y0 + m.m01 / m.m00});
      win.setTo(cv::Scalar(0));
    }
    return points;
  }

  // One frame as the tracker handles it once ready.
  std::vector<Point> frame(const cv::Mat& frame) {
    if (since_update_ < cfg_.bg_update_interval) {
      ++since_update_;
    } else {
      if (cfg_.do_update_background_model) update(frame);
      since_update_ = 0;
    }
    return detect(frame);
  }

 private:
  ImPtDetectCfg cfg_;
  cv::Mat mean_, mean_sq_, mean8_, cmp_, mask_, contrast_, margin_, bright_;
  cv::Mat frame_f_, sq_, m2_, var_, spread_;
  bool has_mask_ = false;
  unsigned since_update_ = 0;
};

struct Case {
  ImPtDetectCfg cfg;
  int spots;
};

ImPtDetectCfg base_cfg(std::uint16_t interval) {
  ImPtDetectCfg cfg;
  cfg.bg_update_interval = interval;
  return cfg;
}

ImTracker ready_tracker(const ImPtDetectCfg& cfg, const std::vector<dax::Frame>& background) {
  auto t = ImTracker::create("bench", kW, kH, cfg);
  if (!t) std::abort();
  for (int i = 0; i < 20; ++i)
    if (!t->process_new_frame(background[static_cast<std::size_t>(i % kFrames)])) std::abort();
  return std::move(t).value();
}

std::vector<std::uint8_t> mask_bytes(const ImTracker& t) {
  return std::vector<std::uint8_t>(t.mask().data(), t.mask().data() + t.mask().length());
}

// Runs both pipelines over every frame from the same model; an error text
// when their points differ.
std::optional<std::string> disagreement(const Case& c, const std::vector<dax::Frame>& background,
                                        const std::vector<dax::Frame>& frames) {
  ImTracker t = ready_tracker(c.cfg, background);
  CvPipeline cv(c.cfg, *t.model_snapshot(), mask_bytes(t));
  std::size_t total = 0;
  for (int k = 0; k < 3 * kFrames; ++k) {
    const dax::Frame& f = frames[static_cast<std::size_t>(k % kFrames)];
    const auto ours = t.process_new_frame(f);
    const auto theirs = cv.frame(CvPipeline::view(f));
    if (!ours) return "tracker error " + ours.error().display();
    if (ours->points.size() != theirs.size())
      return "frame " + std::to_string(k) + ": " + std::to_string(ours->points.size()) + " points vs " +
             std::to_string(theirs.size());
    for (std::size_t i = 0; i < theirs.size(); ++i)
      if (std::abs(ours->points[i].x - theirs[i].x) > 1e-6 || std::abs(ours->points[i].y - theirs[i].y) > 1e-6)
        return "frame " + std::to_string(k) + " point " + std::to_string(i) + " differs";
    total += theirs.size();
  }
  if (c.spots > 0 && total == 0) return std::string("no points found");
  return std::nullopt;
}

void set_items(benchmark::State& state) { state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations())); }

// Frames through the tracker, or through the OpenCV pipeline, once the ready
// model exists.
void frames(benchmark::State& state, const Case& c, bool opencv) {
  cv::setNumThreads(1);
  const auto background = make_frames(0, false, 1);
  const auto frames = make_frames(c.spots, true, 2);
  if (auto why = disagreement(c, background, frames)) {
    state.SkipWithError(why->c_str());
    return;
  }
  ImTracker t = ready_tracker(c.cfg, background);
  std::size_t k = 0;
  // A few untimed frames first: fresh memory is slow to touch the first time
  // on these machines.
  if (opencv) {
    CvPipeline cv(c.cfg, *t.model_snapshot(), mask_bytes(t));
    for (; k < 3; ++k) cv.frame(CvPipeline::view(frames[k]));
    for (auto _ : state) {
      auto r = cv.frame(CvPipeline::view(frames[k++ % kFrames]));
      benchmark::DoNotOptimize(r);
    }
  } else {
    for (; k < 3; ++k) (void)t.process_new_frame(frames[k]);
    for (auto _ : state) {
      auto r = t.process_new_frame(frames[k++ % kFrames]);
      benchmark::DoNotOptimize(r);
    }
  }
  set_items(state);
}

// The memory traffic of one background update with trivial arithmetic: per
// row, the frame read, the mean and the mean of squares read and written
// back, the rounded mean and the comparison level written.
typedef float f32x16 __attribute__((vector_size(64)));
typedef std::uint8_t u8x64 __attribute__((vector_size(64)));
__attribute__((target_clones("default", "arch=x86-64-v3", "arch=x86-64-v4"))) void traffic_row(
    const std::uint8_t* frame, float* mean, float* mean_sq, std::uint8_t* mean8, std::uint8_t* comparison,
    std::size_t n) {
  for (std::size_t i = 0; i + 64 <= n; i += 64) {
    u8x64 f;
    std::memcpy(&f, frame + i, sizeof f);
    for (std::size_t k = 0; k < 64; k += 16) {
      f32x16 m, q;
      std::memcpy(&m, mean + i + k, sizeof m);
      std::memcpy(&q, mean_sq + i + k, sizeof q);
      m += 1.0f;
      q -= 1.0f;
      std::memcpy(mean + i + k, &m, sizeof m);
      std::memcpy(mean_sq + i + k, &q, sizeof q);
    }
    std::memcpy(mean8 + i, &f, sizeof f);
    f += 1;
    std::memcpy(comparison + i, &f, sizeof f);
  }
}
static_assert(kW % 64 == 0, "traffic_row works on whole vectors");

void update_floor(benchmark::State& state) {
  const auto frames = make_frames(1, true, 2);
  const std::size_t n = static_cast<std::size_t>(kW) * kH;
  std::vector<float> mean(n, 60.0f), mean_sq(n, 3600.0f);
  std::vector<std::uint8_t> mean8(n), comparison(n);
  std::size_t k = 0;
  const auto frame = [&] {
    const std::uint8_t* f = frames[k++ % kFrames].image_data.data();
    for (std::size_t o = 0; o < n; o += kW)
      traffic_row(f + o, &mean[o], &mean_sq[o], &mean8[o], &comparison[o], kW);
    benchmark::ClobberMemory();
  };
  for (int i = 0; i < 3; ++i) frame();
  for (auto _ : state) frame();
  set_items(state);
}

// The least traffic of a ready frame's search, with trivial arithmetic:
// every byte of the frame read once. (Its rounded mean is read only where
// the frame leaves its quiet bounds: on these frames, the spots' rows.)
__attribute__((target_clones("default", "arch=x86-64-v3", "arch=x86-64-v4"))) std::uint8_t frame_read(
    const std::uint8_t* frame) {
  constexpr std::size_t n = static_cast<std::size_t>(kW) * kH;
  u8x64 top{};
  for (std::size_t i = 0; i + 64 <= n; i += 64) {
    u8x64 f;
    std::memcpy(&f, frame + i, sizeof f);
    top |= f;
  }
  std::uint8_t r = 0;
  for (int i = 0; i < 64; ++i) r |= top[i];
  return r;
}

void ready_floor(benchmark::State& state) {
  const auto frames = make_frames(1, true, 2);
  std::size_t k = 0;
  const auto frame = [&] {
    const std::uint8_t* f = frames[k++ % kFrames].image_data.data();
    benchmark::DoNotOptimize(frame_read(f));
  };
  for (int i = 0; i < 3; ++i) frame();
  for (auto _ : state) frame();
  set_items(state);
}

// The least work of the search for 100 points: the ready frame's traffic
// (as in ready_floor), and for each point after the first the moments of its
// 61x61 window, taken straight from the frame (no contrast, no cut), and the
// window cleared from a frame-sized search image. The windows are centred
// on the points the tracker finds on the same frames.
void hundred_points_floor(benchmark::State& state) {
  ImPtDetectCfg cfg = base_cfg(65535);
  cfg.max_num_points = 100;
  const auto frames = make_frames(100, true, 2);
  struct Win {
    int x0, y0, w, h;
  };
  std::vector<std::vector<Win>> windows(kFrames);
  {
    ImTracker t = ready_tracker(cfg, make_frames(0, false, 1));
    const int r = cfg.feature_window_size;
    for (int k = 0; k < kFrames; ++k) {
      const auto found = t.process_new_frame(frames[static_cast<std::size_t>(k)]);
      if (!found || found->points.size() != 100) {
        state.SkipWithError("the tracker did not find 100 points");
        return;
      }
      for (std::size_t i = 1; i < found->points.size(); ++i) {
        const int cx = static_cast<int>(std::lround(found->points[i].x));
        const int cy = static_cast<int>(std::lround(found->points[i].y));
        const int x0 = std::max(cx - r, 0), x1 = std::min(cx + r, kW - 1);
        const int y0 = std::max(cy - r, 0), y1 = std::min(cy + r, kH - 1);
        windows[static_cast<std::size_t>(k)].push_back(Win{x0, y0, x1 - x0 + 1, y1 - y0 + 1});
      }
    }
  }
  std::vector<std::uint8_t> search(static_cast<std::size_t>(kW) * kH, 1);
  auto moments = pixlane::MomentState::create(pixlane::AlgHint::Fast).value();
  std::size_t k = 0;
  const auto frame = [&] {
    const std::size_t at = k++ % kFrames;
    const std::vector<std::uint8_t>& image = frames[at].image_data;
    benchmark::DoNotOptimize(frame_read(image.data()));
    for (const Win& w : windows[at]) {
      const std::size_t o = static_cast<std::size_t>(w.y0) * kW + static_cast<std::size_t>(w.x0);
      const auto view = pixlane::ImageRefU8::make(&image[o], image.size() - o, kW, w.w, w.h).value();
      if (!pixlane::moments(view, moments)) std::abort();
      for (int y = 0; y < w.h; ++y) std::memset(&search[o + static_cast<std::size_t>(y) * kW], 0, static_cast<std::size_t>(w.w));
      benchmark::DoNotOptimize(moments);
      benchmark::ClobberMemory();
    }
  };
  for (int i = 0; i < 3; ++i) frame();
  for (auto _ : state) frame();
  set_items(state);
}

// The 101-frame cycle's memory traffic with trivial arithmetic: the ready
// frame's reads on 100 frames, the update's reads and writes on the 101st.
// Between updates the model's float planes leave the cache, as they do in
// the tracker.
void cycle_floor(benchmark::State& state) {
  const auto frames = make_frames(1, true, 2);
  const std::size_t n = static_cast<std::size_t>(kW) * kH;
  std::vector<float> mean(n, 60.0f), mean_sq(n, 3600.0f);
  std::vector<std::uint8_t> mean8(n, 60), comparison(n);
  std::size_t k = 0;
  const auto frame = [&] {
    const std::uint8_t* f = frames[k % kFrames].image_data.data();
    if (k++ % 101 == 100) {
      for (std::size_t o = 0; o < n; o += kW)
        traffic_row(f + o, &mean[o], &mean_sq[o], &mean8[o], &comparison[o], kW);
      benchmark::ClobberMemory();
    } else {
      benchmark::DoNotOptimize(frame_read(f));
    }
  };
  for (int i = 0; i < 3; ++i) frame();
  for (auto _ : state) frame();
  set_items(state);
}

// The update frame's arithmetic with its data in the cache: a tracker of
// 1280x32 whose model, work images and frames fit in the second-level
// cache, updating the model on every frame; one item is 32 of its frames,
// the rows of one 1280x1024 frame. Its per-frame work outside the pixels
// is counted 32 times.
void update_cached(benchmark::State& state) {
  constexpr int kRows = 32;
  const auto big = make_frames(0, false, 2);
  std::vector<dax::Frame> small;
  for (const dax::Frame& b : big) {
    dax::Frame f = b;
    f.image_data.resize(static_cast<std::size_t>(kW) * kRows);
    f.roi = shared_types::FrameROI{0, 0, kW, kRows};
    small.push_back(std::move(f));
  }
  ImPtDetectCfg cfg = base_cfg(0);
  cfg.n_sigma = 2.0f;
  auto t = ImTracker::create("bench", kW, kRows, cfg);
  if (!t) std::abort();
  std::size_t k = 0;
  for (int i = 0; i < 23; ++i) (void)t->process_new_frame(small[k++ % kFrames]);
  for (auto _ : state)
    for (int i = 0; i < kH / kRows; ++i) {
      auto r = t->process_new_frame(small[k++ % kFrames]);
      benchmark::DoNotOptimize(r);
    }
  set_items(state);
}

void frames_memcpy(benchmark::State& state) {
  const auto frames = make_frames(0, false, 2);
  std::vector<std::uint8_t> dst(frames[0].image_data.size());
  std::size_t k = 0;
  for (auto _ : state) {
    const auto& src = frames[k++ % kFrames].image_data;
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  set_items(state);
}

// Accumulating frames: the accumulation restarts, untimed, before it would
// complete.
void accumulate_ours(benchmark::State& state) {
  const auto frames = make_frames(0, false, 1);
  auto t = ImTracker::create("bench", kW, kH, ImPtDetectCfg{});
  if (!t) std::abort();
  std::size_t k = 0;
  for (auto _ : state) {
    if (t->phase() != tessory::BackgroundPhase::Accumulating || t->accumulated_frames() >= 19) {
      state.PauseTiming();
      t->take_background();
      if (!t->process_new_frame(frames[k++ % kFrames])) std::abort();
      state.ResumeTiming();
    }
    auto r = t->process_new_frame(frames[k++ % kFrames]);
    benchmark::DoNotOptimize(r);
  }
  set_items(state);
}

void accumulate_opencv(benchmark::State& state) {
  cv::setNumThreads(1);
  const auto frames = make_frames(0, false, 1);
  ImTracker t = ready_tracker(ImPtDetectCfg{}, frames);
  CvPipeline cv(ImPtDetectCfg{}, *t.model_snapshot(), mask_bytes(t));
  std::size_t k = 0;
  for (; k < 3; ++k) cv.accumulate(CvPipeline::view(frames[k]));
  for (auto _ : state) {
    cv.accumulate(CvPipeline::view(frames[k++ % kFrames]));
    benchmark::ClobberMemory();
  }
  set_items(state);
}

// The 101-frame cycle timed frame by frame: counters give the mean time of
// the update frame, of the frame after it, and of the other frames.
void cycle_phases(benchmark::State& state) {
  const Case c{base_cfg(static_cast<std::uint16_t>(state.range(0))), 1};
  const auto background = make_frames(0, false, 1);
  const auto frames = make_frames(c.spots, true, 2);
  ImTracker t = ready_tracker(c.cfg, background);
  std::size_t k = 0;
  for (; k < 3; ++k) (void)t.process_new_frame(frames[k]);
  double sums[3] = {0, 0, 0};
  double counts[3] = {0, 0, 0};
  for (auto _ : state) {
    const unsigned since = t.frames_since_update();
    const auto start = std::chrono::steady_clock::now();
    auto r = t.process_new_frame(frames[k++ % kFrames]);
    benchmark::DoNotOptimize(r);
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    const int phase = since == c.cfg.bg_update_interval ? 0 : since == 0 ? 1 : 2;
    sums[phase] += us;
    counts[phase] += 1;
  }
  state.counters["update_us"] = sums[0] / std::max(counts[0], 1.0);
  state.counters["after_update_us"] = sums[1] / std::max(counts[1], 1.0);
  state.counters["other_us"] = sums[2] / std::max(counts[2], 1.0);
  set_items(state);
}

Case with(ImPtDetectCfg cfg, int spots) { return Case{cfg, spots}; }

void register_all() {
  struct Named {
    std::string name;
    Case c;
  };
  ImPtDetectCfg circle = base_cfg(65535);
  circle.valid_region = shared_types::Shape::circle(shared_types::CircleParams{640, 512, 500});
  ImPtDetectCfg ten = base_cfg(65535);
  ten.max_num_points = 10;
  ImPtDetectCfg hundred = base_cfg(65535);
  hundred.max_num_points = 100;
  ImPtDetectCfg update_cfg = base_cfg(0);
  update_cfg.n_sigma = 2.0f;
  ImPtDetectCfg no_cmp = base_cfg(65535);
  no_cmp.use_cmp = false;
  const std::vector<Named> cases = {
      {"tracker/ready_default_1280x1024", with(base_cfg(65535), 1)},
      {"tracker/ready_circle_1280x1024", with(circle, 1)},
      {"tracker/ready_10_points_1280x1024", with(ten, 10)},
      {"tracker/ready_100_points_1280x1024", with(hundred, 100)},
      {"tracker/ready_no_cmp_1280x1024", with(no_cmp, 1)},
      // Every frame updates the model; a lower n_sigma keeps the spots above
      // the spread they add to the model themselves.
      {"tracker/update_1280x1024", with(update_cfg, 1)},
      {"tracker/cycle_101_frames_1280x1024", with(base_cfg(100), 1)},
  };
  for (const Named& n : cases) {
    benchmark::RegisterBenchmark((n.name + "/ours").c_str(), frames, n.c, false)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((n.name + "/opencv").c_str(), frames, n.c, true)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((n.name + "/memcpy").c_str(), frames_memcpy)->Unit(benchmark::kMicrosecond);
  }
  // The ready frame's search for one point, on the frames with 100 spots.
  ImPtDetectCfg one_of_hundred = hundred;
  one_of_hundred.max_num_points = 1;
  benchmark::RegisterBenchmark("tracker/ready_100_points_1280x1024/ready", frames, with(one_of_hundred, 100), false)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("tracker/ready_100_points_1280x1024/floor", hundred_points_floor)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("tracker/update_1280x1024/floor", update_floor)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("tracker/ready_default_1280x1024/floor", ready_floor)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("tracker/cycle_101_frames_1280x1024/floor", cycle_floor)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("tracker/update_1280x1024/cached", update_cached)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("tracker/cycle_phases_1280x1024", cycle_phases)->Arg(100)->Arg(65535)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("tracker/accumulate_1280x1024/ours", accumulate_ours)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("tracker/accumulate_1280x1024/opencv", accumulate_opencv)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("tracker/accumulate_1280x1024/memcpy", frames_memcpy)->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  std::vector<char*> args(argv, argv + argc);
  const auto given = [&](std::string_view flag) {
    return std::any_of(args.begin(), args.end(), [&](const char* a) { return std::string_view(a).starts_with(flag); });
  };
  std::string repetitions = "--benchmark_repetitions=5", shuffled = "--benchmark_enable_random_interleaving=true",
              aggregates = "--benchmark_report_aggregates_only=true";
  if (!given("--benchmark_repetitions")) {
    args.push_back(repetitions.data());
    if (!given("--benchmark_enable_random_interleaving")) args.push_back(shuffled.data());
    if (!given("--benchmark_report_aggregates_only")) args.push_back(aggregates.data());
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  argc = count;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
