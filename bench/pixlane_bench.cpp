// The image primitives beside OpenCV (one thread, preallocated images) and
// beside a memcpy of as many bytes as each call reads and writes, on a
// deterministic 1280x1024 scene. "hot" repeats one set of images, which stays
// in cache; "cold" cycles through more sets than the cache holds.
//
// Benchmarks are named <case>/<impl> with impl "ours", "opencv" or "memcpy";
// scripts/bench prints each peer's ratio from them.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "pixlane/pixlane.hpp"

namespace {

using namespace pixlane;

constexpr std::int32_t kWidth = 1280;
constexpr std::int32_t kHeight = 1024;
// Feature windows as the tracker measures them: radius 30 (the default) and 15.
constexpr std::int32_t kWindow = 61;
constexpr std::int32_t kSmallWindow = 31;

// Bytes the "cold" rings span: well beyond the last-level cache of the
// machines this runs on. PIXLANE_BENCH_COLD_MB overrides it.
std::size_t cold_bytes() {
  if (const char* mb = std::getenv("PIXLANE_BENCH_COLD_MB")) return std::strtoull(mb, nullptr, 10) << 20;
  return std::size_t{256} << 20;
}

template <class T>
T must(Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "benchmark operation failed: %s\n", r.error().display().c_str());
    std::abort();
  }
  return std::move(*r);
}
void must(const Status& s) {
  if (!s) {
    std::fprintf(stderr, "benchmark operation failed: %s\n", s.error().display().c_str());
    std::abort();
  }
}

// The images one call works on, with OpenCV headers over the same memory:
// u8[0] a camera frame (noise and a few spots, never 255), u8[1] its
// background rounded to bytes, u8[2] a circular valid-region mask (also used
// as an output), f32[0] the background mean, f32[1] the mean of squares,
// f32[2] an output.
struct Set {
  std::vector<ImageBufU8> u8;
  std::vector<ImageBufF32> f32;
  std::vector<cv::Mat> cu8, cf32;
};

Set make_scene(std::int32_t w, std::int32_t h) {
  Set s;
  for (int i = 0; i < 3; ++i) s.u8.push_back(must(ImageBufU8::create(w, h, 0)));
  for (int i = 0; i < 3; ++i) s.f32.push_back(must(ImageBufF32::create(w, h, 0.0f)));
  std::uint32_t lcg = 12345;
  const auto noise = [&] {
    lcg = lcg * 1664525u + 1013904223u;
    return static_cast<int>((lcg >> 24) % 21) - 10;
  };
  const int spots[][2] = {{w / 5, h / 3}, {w / 2, h / 2}, {3 * w / 4, h / 4}, {w / 3, 4 * h / 5}};
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      const float bg = 40.0f + 30.0f * static_cast<float>(x) / w + 10.0f * static_cast<float>(y) / h;
      int v = static_cast<int>(bg) + noise();
      for (const auto& p : spots) {
        const int d2 = (x - p[0]) * (x - p[0]) + (y - p[1]) * (y - p[1]);
        if (d2 < 36) v += 120;
      }
      s.u8[0].at(x, y) = static_cast<std::uint8_t>(v);
      s.u8[1].at(x, y) = static_cast<std::uint8_t>(std::lround(bg));
      const int cx = x - w / 2, cy = y - h / 2;
      s.u8[2].at(x, y) = cx * cx + cy * cy >= (h / 2) * (h / 2) ? 255 : 0;
      s.f32[0].at(x, y) = bg;
      s.f32[1].at(x, y) = bg * bg + 25.0f;
    }
  return s;
}

void attach_headers(Set& s) {
  s.cu8.clear();
  s.cf32.clear();
  for (auto& img : s.u8) s.cu8.emplace_back(img.height(), img.width(), CV_8UC1, img.data(), img.stride());
  for (auto& img : s.f32) s.cf32.emplace_back(img.height(), img.width(), CV_32FC1, img.data(), img.stride());
}

// A copy of the slots in `uses`; the others are 1x1 placeholders.
Set copy_of(const Set& scene, unsigned uses) {
  Set s;
  for (std::size_t i = 0; i < scene.u8.size(); ++i) {
    const bool used = uses & (1u << i);
    s.u8.push_back(must(ImageBufU8::create(used ? scene.u8[i].size() : Size{1, 1}, 0)));
    if (used) must(copy(scene.u8[i].view(), s.u8.back().view_mut()));
  }
  for (std::size_t i = 0; i < scene.f32.size(); ++i) {
    const bool used = uses & (8u << i);
    s.f32.push_back(must(ImageBufF32::create(used ? scene.f32[i].size() : Size{1, 1}, 0.0f)));
    if (used) must(copy(scene.f32[i].view(), s.f32.back().view_mut()));
  }
  attach_headers(s);
  return s;
}

// Operand slots a case reads or writes: bits 0-2 are u8[0..2], bits 3-5 f32[0..2].
constexpr unsigned U0 = 1, U1 = 2, U2 = 4, F0 = 8, F1 = 16, F2 = 32;

struct Case {
  std::string name;
  unsigned uses;
  Size size;
  // Bytes read plus bytes written by one call.
  double bytes;
  std::function<void(Set&)> ours, opencv;
};

// All moments of an image: a whole frame, or a window as the tracker measures
// one.
Case moments_case(std::string name, Size size) {
  return {std::move(name), U0, size, static_cast<double>(size.width) * size.height,
          [](Set& s) {
            static MomentState state = must(MomentState::create(AlgHint::Fast));
            must(moments(s.u8[0].view(), state));
            benchmark::DoNotOptimize(must(state.central_moment(1, 1, 0)));
          },
          [](Set& s) { benchmark::DoNotOptimize(cv::moments(s.cu8[0]).mu11); }};
}

std::vector<Case> cases() {
  const double n = double{kWidth} * kHeight;
  const Size frame{kWidth, kHeight};
  return {
      {"set_u8", U2, frame, n, [](Set& s) { must(set(s.u8[2].view_mut(), 0)); },
       [](Set& s) { s.cu8[2].setTo(cv::Scalar::all(0)); }},
      {"set_f32", F2, frame, 4 * n, [](Set& s) { must(set(s.f32[2].view_mut(), 0.0f)); },
       [](Set& s) { s.cf32[2].setTo(cv::Scalar::all(0)); }},
      {"set_masked", U1 | U2, frame, 3 * n, [](Set& s) { must(set_masked(s.u8[1].view_mut(), s.u8[2].view(), 5)); },
       [](Set& s) { s.cu8[1].setTo(cv::Scalar::all(5), s.cu8[2]); }},
      {"copy_f32", F0 | F2, frame, 8 * n, [](Set& s) { must(copy(s.f32[0].view(), s.f32[2].view_mut())); },
       [](Set& s) { s.cf32[0].copyTo(s.cf32[2]); }},
      {"convert_u8_f32", U0 | F2, frame, 5 * n, [](Set& s) { must(convert(s.u8[0].view(), s.f32[2].view_mut())); },
       [](Set& s) { s.cu8[0].convertTo(s.cf32[2], CV_32F); }},
      {"convert_f32_u8", F0 | U2, frame, 5 * n,
       [](Set& s) { must(convert(s.f32[0].view(), s.u8[2].view_mut(), RoundMode::Near)); },
       [](Set& s) { s.cf32[0].convertTo(s.cu8[2], CV_8U); }},
      {"add_weighted_u8", U0 | F0, frame, 9 * n,
       [](Set& s) { must(add_weighted(s.u8[0].view(), s.f32[0].view_mut(), 0.05f)); },
       [](Set& s) { cv::accumulateWeighted(s.cu8[0], s.cf32[0], 0.05); }},
      {"add_weighted_f32", F0 | F1, frame, 12 * n,
       [](Set& s) { must(add_weighted(s.f32[0].view(), s.f32[1].view_mut(), 0.05f)); },
       [](Set& s) { cv::accumulateWeighted(s.cf32[0], s.cf32[1], 0.05); }},
      {"sqr", F2, frame, 8 * n, [](Set& s) { must(sqr(s.f32[2].view_mut())); },
       [](Set& s) { cv::multiply(s.cf32[2], s.cf32[2], s.cf32[2]); }},
      {"sqrt", F1, frame, 8 * n, [](Set& s) { must(pixlane::sqrt(s.f32[1].view_mut())); },
       [](Set& s) { cv::sqrt(s.cf32[1], s.cf32[1]); }},
      {"abs", F0 | F2, frame, 8 * n, [](Set& s) { must(pixlane::abs(s.f32[0].view(), s.f32[2].view_mut())); },
       [](Set& s) { cv::absdiff(s.cf32[0], cv::Scalar::all(0), s.cf32[2]); }},
      {"mul_c", F2, frame, 8 * n, [](Set& s) { must(mul_c(s.f32[2].view_mut(), 7.0f)); },
       [](Set& s) { cv::multiply(s.cf32[2], cv::Scalar::all(7.0), s.cf32[2]); }},
      {"sub_f32", F0 | F1 | F2, frame, 12 * n,
       [](Set& s) { must(sub(s.f32[1].view(), s.f32[0].view(), s.f32[2].view_mut())); },
       [](Set& s) { cv::subtract(s.cf32[1], s.cf32[0], s.cf32[2]); }},
      {"sub_sat", U0 | U1 | U2, frame, 3 * n, [](Set& s) { must(sub_sat(s.u8[0].view(), s.u8[1].view(), s.u8[2].view_mut())); },
       [](Set& s) { cv::subtract(s.cu8[0], s.cu8[1], s.cu8[2]); }},
      {"abs_diff", U0 | U1 | U2, frame, 3 * n,
       [](Set& s) { must(abs_diff(s.u8[0].view(), s.u8[1].view(), s.u8[2].view_mut())); },
       [](Set& s) { cv::absdiff(s.cu8[0], s.cu8[1], s.cu8[2]); }},
      {"compare_c", U1 | U2, frame, 2 * n,
       [](Set& s) { must(compare_c(s.u8[1].view(), 60, CmpOp::Greater, s.u8[2].view_mut())); },
       [](Set& s) { cv::compare(s.cu8[1], 60, s.cu8[2], cv::CMP_GT); }},
      // Raising the comparison image to a floor, in place.
      {"threshold_floor", U1, frame, 2 * n,
       [](Set& s) { must(threshold_val(s.u8[1].view_mut(), 50, 50, CmpOp::Less)); },
       [](Set& s) { cv::max(s.cu8[1], 50, s.cu8[1]); }},
      // Zeroing what lies below a cut, in place.
      {"threshold_zero", U0, frame, 2 * n,
       [](Set& s) { must(threshold_val(s.u8[0].view_mut(), 30, 0, CmpOp::Less)); },
       [](Set& s) { cv::threshold(s.cu8[0], s.cu8[0], 29, 0, cv::THRESH_TOZERO); }},
      {"max_index", U0, frame, n, [](Set& s) { benchmark::DoNotOptimize(must(max_index(s.u8[0].view()))); },
       [](Set& s) {
         double max = 0;
         cv::Point at;
         cv::minMaxLoc(s.cu8[0], nullptr, &max, nullptr, &at);
         benchmark::DoNotOptimize(at);
       }},
      moments_case("moments_frame", frame),
      moments_case("moments_window61", Size{kWindow, kWindow}),
      moments_case("moments_window31", Size{kSmallWindow, kSmallWindow}),
  };
}

// Sets a run cycles through: one when hot, enough to span cold_bytes() when cold.
std::size_t ring_length(double bytes_per_call, bool cold) {
  if (!cold) return 1;
  return static_cast<std::size_t>(std::ceil(static_cast<double>(cold_bytes()) / bytes_per_call)) + 1;
}

void run_case(benchmark::State& state, const Case& c, bool cold, bool ours) {
  const Set scene = make_scene(c.size.width, c.size.height);
  std::vector<Set> ring;
  const std::size_t k = ring_length(c.bytes, cold);
  for (std::size_t i = 0; i < k; ++i) ring.push_back(copy_of(scene, c.uses));
  const auto& op = ours ? c.ours : c.opencv;
  std::size_t i = 0;
  for (auto _ : state) {
    op(ring[i]);
    benchmark::ClobberMemory();
    if (++i == k) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}

// memcpy of half the bytes a call touches: the same traffic, read plus written.
void run_memcpy(benchmark::State& state, double bytes, bool cold) {
  const std::size_t half = static_cast<std::size_t>(bytes / 2);
  const std::size_t k = ring_length(bytes, cold);
  std::vector<std::unique_ptr<char[]>> src, dst;
  for (std::size_t i = 0; i < k; ++i) {
    src.emplace_back(new char[half]);
    dst.emplace_back(new char[half]);
    std::memset(src.back().get(), static_cast<int>(i), half);
    std::memset(dst.back().get(), 0, half);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    std::memcpy(dst[i].get(), src[i].get(), half);
    benchmark::ClobberMemory();
    if (++i == k) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  must(vekk::init());
  static const std::vector<Case> all = cases();
  for (const Case& c : all)
    for (const bool cold : {false, true}) {
      const std::string base = "pixlane/" + c.name + "/" + (cold ? "cold" : "hot") + "_" +
                               std::to_string(c.size.width) + "x" + std::to_string(c.size.height);
      benchmark::RegisterBenchmark((base + "/ours").c_str(),
                                   [&c, cold](benchmark::State& s) { run_case(s, c, cold, true); });
      benchmark::RegisterBenchmark((base + "/opencv").c_str(),
                                   [&c, cold](benchmark::State& s) { run_case(s, c, cold, false); });
      benchmark::RegisterBenchmark((base + "/memcpy").c_str(),
                                   [&c, cold](benchmark::State& s) { run_memcpy(s, c.bytes, cold); });
    }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
