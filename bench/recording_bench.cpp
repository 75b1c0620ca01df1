// Movie writing and JPEG encoding at 1280 x 1024, one frame per item.
//
// After Google Benchmark's table, one line per comparison:
//   compare <case> ours=<ns per item> <peer>=<ns per item> ratio=<ours / peer>
// Files go to $ORLUND_BENCH_DIR, else the temporary directory; both the
// writer and its raw-write peer use the same folder and start a new file
// every kFramesPerFile frames, outside the timed region. The removed file's
// pages are dropped before the kernel writes them back, so both sides measure
// the cost of handing frames to the file system rather than whatever disk
// writeback an earlier case left running.

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "camera_scene.hpp"
#include "frame_jpeg/demosaic.hpp"
#include "frame_jpeg/frame_jpeg.hpp"
#include "zmv/zmv_writer.hpp"

#ifdef RECORDING_BENCH_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

namespace fs = std::filesystem;
using shared_types::PixelFormat;

// One file receives at most kFramesPerFile frames before the write loops below start a new one.
constexpr std::uint32_t kW = 1280, kH = 1024;
constexpr int kFramesPerFile = 40;

// A set ORLUND_BENCH_DIR is used exactly as given; only when it is unset does the system temporary
// directory apply.
fs::path bench_dir() {
  if (const char* d = std::getenv("ORLUND_BENCH_DIR")) return d;
  return fs::temp_directory_path();
}

std::vector<std::uint8_t> scene(std::uint32_t stride) { return bench::camera_scene(kW, kH, stride); }

// The frame covers the whole image at the given stride, and its host time stamp is taken once
// here, so every write in a run carries the same stamp.
dax::Frame frame(std::uint32_t stride, PixelFormat pf) {
  dax::Frame f;
  f.roi = {0, 0, kW, kH};
  f.stride = stride;
  f.pixel_format = pf;
  f.image_data = scene(stride);
  f.host_timestamp = dax::HostTimestamp::now();
  return f;
}

void set_items(benchmark::State& state) { state.SetItemsProcessed(state.iterations()); }

// The stride comes from range(0), which is kW or the padded 1344. `fresh` destroys the previous
// writer before removing its file and creating a new one; if creation fails, the run is marked
// skipped and `w` stays empty, which ends the loop.
void BM_zmv_write(benchmark::State& state) {
  const auto stride = static_cast<std::uint32_t>(state.range(0));
  const dax::Frame f = frame(stride, PixelFormat::MONO8);
  const fs::path path = bench_dir() / "recording_bench.zmv";
  std::optional<zmv::ZmvWriter> w;
  auto fresh = [&] {
    w.reset();
    fs::remove(path);
    auto r = zmv::ZmvWriter::create(path, kW, kH, PixelFormat::MONO8,
                                    zmv::TimestampSource::HostTimestamps);
    if (!r) state.SkipWithError(r.error().display().c_str());
    else w.emplace(std::move(r).value());
  };
  fresh();
  int in_file = 0;
  for (auto _ : state) {
    if (!w) break;
    // Post-increment means the check fires once kFramesPerFile frames are in the file. For
    // example, writes 1 to 40 go to the first file; on the 41st iteration in_file is 40, a new
    // file opens, and in_file becomes 1 for the frame about to be written.
    if (in_file++ == kFramesPerFile) {
      // Closing, removing and creating files happen with the clock paused, so only write() is
      // timed.
      state.PauseTiming();
      fresh();
      in_file = 1;
      state.ResumeTiming();
      if (!w) break;
    }
    if (auto r = w->write(f); !r) {
      state.SkipWithError(r.error().display().c_str());
      break;
    }
  }
  // The writer is destroyed before the file is removed, so its handle is closed first.
  w.reset();
  fs::remove(path);
  set_items(state);
}

// The peer: the chunk's bytes (time stamp and packed image) with one write.
void BM_raw_write(benchmark::State& state) {
  // The chunk holds a full unpadded image plus the 8-byte time stamp, filled with a constant.
  std::vector<std::uint8_t> chunk(std::size_t{kW} * kH + 8, 0x5A);
  const fs::path path = bench_dir() / "recording_bench.raw";
  int fd = -1;
  // `fresh` mirrors the one in BM_zmv_write, so both sides pay the same untimed file turnover.
  auto fresh = [&] {
    if (fd >= 0) ::close(fd);
    fs::remove(path);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) state.SkipWithError("cannot open the raw file");
  };
  fresh();
  int in_file = 0;
  for (auto _ : state) {
    if (fd < 0) break;
    if (in_file++ == kFramesPerFile) {
      state.PauseTiming();
      fresh();
      in_file = 1;
      state.ResumeTiming();
      if (fd < 0) break;
    }
    std::size_t done = 0;
    // write() may accept fewer bytes than asked, so the loop resumes at `done`. A result of 0 or
    // less counts as a failure, and this break leaves only the inner loop.
    while (done < chunk.size()) {
      const ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
      if (n <= 0) {
        state.SkipWithError("raw write failed");
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  if (fd >= 0) ::close(fd);
  fs::remove(path);
  set_items(state);
}

// Index 0 is MONO8 and indices 1 to 4 follow the order of kLayoutNames, as the jpeg registrations
// below expect.
const PixelFormat kFormats[] = {PixelFormat::MONO8, PixelFormat::BayerRGGB8,
                                PixelFormat::BayerBGGR8, PixelFormat::BayerGBRG8,
                                PixelFormat::BayerGRBG8};

// The stride equals the width, so rows are unpadded. The jpeg_bytes counter records the size of
// the last encoded frame.
void BM_jpeg(benchmark::State& state) {
  const PixelFormat pf = kFormats[state.range(0)];
  const auto quality = static_cast<std::uint8_t>(state.range(1));
  const dax::Frame f = frame(kW, pf);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = frame_jpeg::frame_to_jpeg(f, quality);
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      break;
    }
    bytes = r->size();
    benchmark::DoNotOptimize(r->data());
  }
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
  set_items(state);
}

void BM_demosaic(benchmark::State& state) {
  const auto layout = static_cast<frame_jpeg::BayerLayout>(state.range(0));
  const auto src = scene(kW);
  // The RGB output, three bytes per pixel, is allocated once outside the timed loop and reused on
  // every iteration.
  std::vector<std::uint8_t> rgb(std::size_t{3} * kW * kH);
  for (auto _ : state) {
    auto r = frame_jpeg::demosaic_cubic(src, kW, kH, layout, rgb);
    benchmark::DoNotOptimize(rgb.data());
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      break;
    }
  }
  set_items(state);
}

#ifdef RECORDING_BENCH_OPENCV
// The codes table is indexed by the same argument as kLayoutNames in register_all, and OpenCV is
// pinned to one thread so it is comparable with the single-threaded demosaic.
void BM_opencv_demosaic(benchmark::State& state) {
  static constexpr int codes[] = {cv::COLOR_BayerBG2RGB, cv::COLOR_BayerRG2RGB,
                                  cv::COLOR_BayerGR2RGB, cv::COLOR_BayerGB2RGB};
  auto src_bytes = scene(kW);
  cv::Mat src(kH, kW, CV_8UC1, src_bytes.data());
  cv::Mat dst(kH, kW, CV_8UC3);
  cv::setNumThreads(1);
  for (auto _ : state) {
    cv::cvtColor(src, dst, codes[state.range(0)]);
    benchmark::DoNotOptimize(dst.data);
  }
  set_items(state);
}
#endif

const char* const kLayoutNames[] = {"rggb8", "bggr8", "gbrg8", "grbg8"};

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out.append(p);
  return out;
}

constexpr int kWriteRepetitions = 7;
constexpr int kRepetitions = 3;

void register_all() {
  // This stride leaves 64 padding bytes after each 1280-byte row.
  constexpr std::int64_t kPadded = 1344;
  // Repeated, in random order with the other cases, and compared by their
  // medians: a neighbour's burst of load then spoils one repetition, not the
  // comparison.
  benchmark::RegisterBenchmark("zmv/write_1280x1024", BM_zmv_write)
      ->Arg(kW)
      ->UseRealTime()
      ->Repetitions(kWriteRepetitions)
      ->ReportAggregatesOnly();
  // No Arg is given here, because this peer takes no stride.
  benchmark::RegisterBenchmark("raw_write/1280x1024", BM_raw_write)
      ->UseRealTime()
      ->Repetitions(kWriteRepetitions)
      ->ReportAggregatesOnly();
  benchmark::RegisterBenchmark("zmv/write_1280x1024_stride1344", BM_zmv_write)
      ->Arg(kPadded)
      ->UseRealTime()
      ->Repetitions(kWriteRepetitions)
      ->ReportAggregatesOnly();
  // The names produced have the form jpeg/mono8_q80 or jpeg/bayer_rggb8_q99, and main rebuilds
  // exactly these strings for its compare lines.
  for (int q : {80, 99}) {
    for (int i = 0; i < 5; ++i) {
      const std::string fmt = i == 0 ? "mono8" : join({"bayer_", kLayoutNames[i - 1]});
      benchmark::RegisterBenchmark(join({"jpeg/", fmt, "_q", std::to_string(q)}).c_str(), BM_jpeg)
          ->Args({i, q})
          ->Unit(benchmark::kMicrosecond)
          ->Repetitions(kRepetitions)
          ->ReportAggregatesOnly();
    }
  }
  for (int i = 0; i < 4; ++i) {
    benchmark::RegisterBenchmark(join({"demosaic/", kLayoutNames[i], "_1280x1024"}).c_str(),
                                 BM_demosaic)
        ->Arg(i)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly();
#ifdef RECORDING_BENCH_OPENCV
    benchmark::RegisterBenchmark(join({"opencv_demosaic/", kLayoutNames[i], "_1280x1024"}).c_str(),
                                 BM_opencv_demosaic)
        ->Arg(i)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly();
#endif
  }
}

// Keeps each case's median real time per item, for the comparison lines.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  // The console table is printed first, then each usable run is recorded. A time median always
  // replaces an earlier value and locks it, so later plain iterations are ignored. Accumulated
  // real time divided by iterations gives nanoseconds per item, because each iteration is one
  // item.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred || r.iterations == 0) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" &&
                          r.aggregate_unit == benchmark::kTime;
      if (!median && r.run_type != Run::RT_Iteration) continue;
      // A lone run stands in until the median of the repetitions arrives.
      if (!median && medians_.count(r.run_name.function_name)) continue;
      if (median) medians_.insert(r.run_name.function_name);
      ns_[r.run_name.function_name] = r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations);
    }
  }
  // Nothing is printed unless both names were recorded. The ratio is ours divided by peer, so
  // ours=2000 and peer=1000 print ratio=2.00, meaning ours is twice as slow.
  void compare(const std::string& ours, const std::string& peer, const std::string& peer_label) const {
    auto a = ns_.find(ours), b = ns_.find(peer);
    if (a == ns_.end() || b == ns_.end()) return;
    std::printf("compare %s ours=%.0f %s=%.0f ratio=%.2f\n", ours.c_str(), a->second,
                peer_label.c_str(), b->second, a->second / b->second);
  }

 private:
  // Keys are function_name, which is shared by a benchmark's repetitions and its aggregates.
  std::map<std::string, double> ns_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // Random interleaving unless the caller decides.
  std::vector<char*> args(argv, argv + argc);
  // args points into this string, so it must outlive Initialize.
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  // Any form of the flag the caller passes, including =false, suppresses the default.
  if (std::none_of(args.begin(), args.end(), [](const char* a) {
        return std::string_view(a).starts_with("--benchmark_enable_random_interleaving");
      })) {
    // The flag is inserted after argv[0], which keeps the program name first.
    args.insert(args.begin() + 1, interleave.data());
  }
  // The trailing null keeps argv null-terminated, and argc excludes it.
  args.push_back(nullptr);
  argc = static_cast<int>(args.size() - 1);
  argv = args.data();
  // Initialize strips the flags it recognises, so the check that follows sees only unknown
  // arguments. Registration comes afterwards, with the flags already parsed.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_all();
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Flushing here keeps the compare lines after the table.
  std::fflush(stdout);
  // Both zmv variants, padded and unpadded, are compared against the same raw write.
  reporter.compare("zmv/write_1280x1024", "raw_write/1280x1024", "write");
  reporter.compare("zmv/write_1280x1024_stride1344", "raw_write/1280x1024", "write");
  // Each Bayer encoding is compared with mono8 at the same quality.
  for (const char* q : {"_q80", "_q99"}) {
    for (const char* layout : kLayoutNames) {
      reporter.compare(join({"jpeg/bayer_", layout, q}), join({"jpeg/mono8", q}), "mono8");
    }
  }
  // Without RECORDING_BENCH_OPENCV the peer names are never recorded, so these calls print
  // nothing.
  for (const char* layout : kLayoutNames) {
    reporter.compare(join({"demosaic/", layout, "_1280x1024"}),
                     join({"opencv_demosaic/", layout, "_1280x1024"}), "opencv_bilinear");
  }
  benchmark::Shutdown();
  return 0;
}
