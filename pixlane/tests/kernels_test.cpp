// The fast kernels, in every processor build this machine can run, against
// the scalar reference on random images: odd widths, padded strides,
// unaligned starts, special float values. Results must match byte for byte,
// and nothing outside a view may change.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "impls.hpp"
#include "kernels.hpp"
#include "pixlane/pixlane.hpp"

namespace pixlane {
namespace {

using Rng = std::mt19937_64;

// A w x h image inside rows of `stride` bytes, `lead` bytes into a buffer
// whose every byte starts random.
struct Canvas {
  // The storage uses 64-bit words, so the buffer start is 8-byte aligned and `lead` alone decides
  // how the view's start is aligned.
  std::vector<std::uint64_t> storage;  // 8-byte aligned
  std::size_t lead = 0;
  std::int32_t stride = 0, width = 0, height = 0;
  std::size_t elem = 1;

  Canvas(Rng& rng, std::int32_t w, std::int32_t h, std::size_t elem_size, bool tight)
      : width(w), height(h), elem(elem_size) {
    // A padded canvas gets 0 to 8 extra elements per row and starts 0 to 15 elements into the
    // buffer. A tight canvas has neither, so its rows abut and its view starts at the buffer's
    // start.
    const std::int32_t pad = tight ? 0 : static_cast<std::int32_t>(rng() % 9);
    stride = static_cast<std::int32_t>((w + pad) * elem);
    lead = tight ? 0 : (rng() % 16) * elem;
    // The 16 spare bytes, plus the rounding up to whole words, leave random bytes after the view.
    // A kernel that writes too far would change them.
    const std::size_t bytes = lead + static_cast<std::size_t>(stride) * h + 16;
    storage.resize(bytes / 8 + 1);
    // Every byte starts random. Canvases built from one seed draw the same numbers in the same
    // order, so they come out byte-identical.
    for (auto& word : storage) word = rng();
  }
  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(storage.data()); }
  std::size_t size_bytes() const { return storage.size() * 8; }
  template <class T>
  T* pixel(std::int32_t x, std::int32_t y) {
    return reinterpret_cast<T*>(bytes() + lead + static_cast<std::size_t>(y) * stride) + x;
  }
  template <class T>
  ImageRefMut<T> view() {
    // The view ends exactly at its last pixel, so a kernel reading past it
    // would also read past what the view allows.
    const std::size_t length = static_cast<std::size_t>(height - 1) * stride + width * sizeof(T);
    return ImageRefMut<T>::make(pixel<T>(0, 0), length, stride, width, height).value();
  }
  template <class T>
  void fill(const std::function<T()>& gen) {
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x) *pixel<T>(x, y) = gen();
  }
};

// Picks one of 12 kinds: NaN, infinity, signed zero, denormal, exact .5 ties (two slots), a
// neighbour of 255.5, a whole byte value, a very large or tiny magnitude, or, in 3 of 12 cases, a
// plain value in [-20, 300).
float special_float(Rng& rng) {
  const auto pick = rng() % 12;
  std::uniform_real_distribution<float> wide(-20.0f, 300.0f);
  switch (pick) {
    case 0: {  // NaN with a random payload and sign
      // The quiet-NaN bits stay set while random sign and payload bits are ORed in, so the result
      // is always a NaN.
      std::uint32_t bits = 0x7fc00000u | static_cast<std::uint32_t>(rng() & 0x803fffffu);
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    case 1: return (rng() & 1) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    case 2: return (rng() & 1) ? 0.0f : -0.0f;
    case 3: return std::numeric_limits<float>::denorm_min() * static_cast<float>(rng() % 1000);
    case 4:
    // rng() % 262 gives 0 to 261, so the values run from -1.5 to 259.5. This puts ties on both
    // sides of the byte range.
    case 5: return static_cast<float>(static_cast<int>(rng() % 262) - 2) + 0.5f;  // ties
    // These are the floats just below and just above 255.5.
    case 6: return std::nextafter(255.5f, (rng() & 1) ? 0.0f : 300.0f);
    case 7: return static_cast<float>(rng() % 256);
    // The scale factor runs from 2^-100 to 2^99.
    case 8: return std::ldexp(wide(rng), static_cast<int>(rng() % 200) - 100);
    default: return wide(rng);
  }
}

// Every image an operation may read or write, built identically from a seed.
struct Scene {
  // rng is declared first, so it is initialized before the canvases, which then draw from it in
  // declaration order. Reordering these members would change the content of every scene.
  Rng rng;
  Canvas a, b, mask, f, g, out_u8, out_f32;
  // Return values are appended in call order, so two scenes' results compare as one byte sequence.
  std::vector<unsigned char> results;  // values returned rather than written

  Scene(std::uint64_t seed, std::int32_t w, std::int32_t h, bool tight)
      : rng(seed), a(rng, w, h, 1, tight), b(rng, w, h, 1, tight), mask(rng, w, h, 1, tight),
        f(rng, w, h, 4, tight), g(rng, w, h, 4, tight), out_u8(rng, w, h, 1, tight),
        out_f32(rng, w, h, 4, tight) {
    // Narrow byte ranges in some scenes, so that maxima are not simply 255.
    const int range = std::array{256, 256, 60, 3}[seed % 4];
    a.fill<std::uint8_t>([&] { return static_cast<std::uint8_t>(rng() % range); });
    b.fill<std::uint8_t>([&] { return static_cast<std::uint8_t>(rng() % range); });
    // About a third of mask pixels get a random byte, which may itself be 0. The rest are 0.
    mask.fill<std::uint8_t>([&] { return static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : 0); });
    f.fill<float>([&] { return special_float(rng); });
    g.fill<float>([&] { return special_float(rng); });
  }
  template <class T>
  void keep(const T& value) {
    // Appends the value's raw bytes, so floats and doubles are compared bitwise rather than by
    // value.
    const auto* p = reinterpret_cast<const unsigned char*>(&value);
    results.insert(results.end(), p, p + sizeof(T));
  }
  // The order matches the names table in difference().
  std::vector<Canvas*> canvases() { return {&a, &b, &mask, &f, &g, &out_u8, &out_f32}; }
};

// An operation case, run once through each implementation.
struct Case {
  std::string name;
  // Takes whether to use the fast implementation and the scene to work on, and returns the
  // operation's status.
  std::function<Status(bool fast, Scene&)> run;
};

template <class Body>
Case make_case(std::string name, Body body) {
  // body is a generic lambda. Calling it with testing::Fast or testing::Reference instantiates it
  // once for each, so one written case runs through both implementations.
  return {std::move(name), [body](bool fast, Scene& s) {
            return fast ? body(testing::Fast{}, s) : body(testing::Reference{}, s);
          }};
}

std::vector<Case> all_cases() {
  using U8 = std::uint8_t;
  // The in_place cases pass the same view as input and output, so aliasing must give the same
  // result in both implementations.
  std::vector<Case> cases = {
      make_case("set_u8", [](auto i, Scene& s) { return i.set(s.out_u8.view<U8>(), U8{93}); }),
      make_case("set_f32", [](auto i, Scene& s) { return i.set(s.out_f32.view<float>(), -2.75f); }),
      make_case("set_masked",
                [](auto i, Scene& s) { return i.set_masked(s.a.view<U8>(), s.mask.view<U8>(), U8{5}); }),
      make_case("copy_u8", [](auto i, Scene& s) { return i.copy(s.a.view<U8>(), s.out_u8.view<U8>()); }),
      make_case("copy_f32", [](auto i, Scene& s) { return i.copy(s.f.view<float>(), s.out_f32.view<float>()); }),
      make_case("convert_u8_f32",
                [](auto i, Scene& s) { return i.convert(s.a.view<U8>(), s.out_f32.view<float>()); }),
      make_case("sqr", [](auto i, Scene& s) { return i.sqr(s.f.view<float>()); }),
      make_case("sqrt", [](auto i, Scene& s) { return i.sqrt(s.f.view<float>()); }),
      make_case("abs", [](auto i, Scene& s) { return i.abs(s.f.view<float>(), s.out_f32.view<float>()); }),
      make_case("abs_in_place", [](auto i, Scene& s) { return i.abs(s.f.view<float>(), s.f.view<float>()); }),
      make_case("sub_f32", [](auto i, Scene& s) {
        return i.sub(s.f.view<float>(), s.g.view<float>(), s.out_f32.view<float>());
      }),
      make_case("sub_sat", [](auto i, Scene& s) {
        return i.sub_sat(s.a.view<U8>(), s.b.view<U8>(), s.out_u8.view<U8>());
      }),
      make_case("sub_sat_in_place", [](auto i, Scene& s) {
        return i.sub_sat(s.a.view<U8>(), s.b.view<U8>(), s.a.view<U8>());
      }),
      make_case("abs_diff", [](auto i, Scene& s) {
        return i.abs_diff(s.a.view<U8>(), s.b.view<U8>(), s.out_u8.view<U8>());
      }),
      make_case("max_index", [](auto i, Scene& s) -> Status {
        const MaxIndex mi = ORLUND_TRY(i.max_index(s.a.view<U8>()));
        s.keep(mi.value), s.keep(mi.x), s.keep(mi.y);  // fields only: no padding bytes
        return {};
      }),
      make_case("moments", [](auto i, Scene& s) -> Status {
        // Results are compared through what the state returns: every order with m + n up to 3,
        // spatially at two offsets, and centrally.
        auto state = ORLUND_TRY(MomentState::create(AlgHint::Fast));
        ORLUND_TRY(i.moments(s.a.view<U8>(), state));
        for (int m = 0; m <= 3; ++m)
          for (int n = 0; m + n <= 3; ++n) {
            s.keep(ORLUND_TRY(state.spatial_moment(m, n, 0, 0, 0)));
            s.keep(ORLUND_TRY(state.spatial_moment(m, n, 0, -5, 11)));
            s.keep(ORLUND_TRY(state.central_moment(m, n, 0)));
          }
        return {};
      }),
  };
  // Case names use each mode's numeric value, so they stay distinct.
  for (RoundMode mode : {RoundMode::Zero, RoundMode::Near, RoundMode::Financial, RoundMode::HintAccurate})
    cases.push_back(make_case("convert_f32_u8 mode " + std::to_string(round_mode_value(mode)),
                              [mode](auto i, Scene& s) {
                                return i.convert(s.f.view<float>(), s.out_u8.view<U8>(), mode);
                              }));
  // Alpha 1 and 0 are the endpoints where the accumulator is replaced or kept. The same loop gives
  // mul_c the constants -0.45, -0.2, 0.5 and -0.5.
  for (float alpha : {0.05f, 0.3f, 1.0f, 0.0f}) {
    cases.push_back(make_case("add_weighted_u8 " + std::to_string(alpha), [alpha](auto i, Scene& s) {
      return i.add_weighted(s.a.view<U8>(), s.f.view<float>(), alpha);
    }));
    cases.push_back(make_case("add_weighted_f32 " + std::to_string(alpha), [alpha](auto i, Scene& s) {
      return i.add_weighted(s.g.view<float>(), s.f.view<float>(), alpha);
    }));
    cases.push_back(make_case("mul_c " + std::to_string(alpha - 0.5f),
                              [c = alpha - 0.5f](auto i, Scene& s) { return i.mul_c(s.f.view<float>(), c); }));
  }
  for (CmpOp op : {CmpOp::Less, CmpOp::Greater})
    for (U8 v : {U8{0}, U8{30}, U8{255}}) {
      // op is printed as its integer value, so every operator and value pair gets its own name.
      const std::string suffix = std::to_string(static_cast<int>(op)) + " " + std::to_string(v);
      cases.push_back(make_case("compare_c " + suffix, [op, v](auto i, Scene& s) {
        return i.compare_c(s.a.view<U8>(), v, op, s.out_u8.view<U8>());
      }));
      cases.push_back(make_case("threshold_val " + suffix, [op, v](auto i, Scene& s) {
        // XOR with a nonzero constant makes the replacement differ from v for every v; for
        // example, 30 ^ 0x5a = 68. A kernel that swapped the two arguments would then show a
        // difference.
        return i.threshold_val(s.a.view<U8>(), v, U8(v ^ 0x5a), op);
      }));
    }
  return cases;
}

struct Shape {
  std::int32_t w, h;
};
// Widths sit on and beside powers of two from 16 to 256. Single pixels, single rows and larger
// multi-row shapes are included.
const Shape kShapes[] = {{1, 1}, {2, 3},   {3, 1},    {15, 2},  {16, 3},  {17, 5},
                         {31, 2}, {33, 3}, {63, 2},   {64, 3},  {65, 4},  {127, 2},
                         {129, 3}, {255, 2}, {257, 3}, {1001, 2}, {4099, 2}, {8200, 1},
                         {37, 70},  {4100, 33}};

// Reads the whole float that contains byte i, rounding down to a 4-byte step from lead. Float
// strides are whole elements, so that step is also a pixel boundary in every row. Byte canvases
// and bytes before lead never count as NaN.
bool is_nan_at(Canvas& c, std::size_t i) {
  if (c.elem != 4 || i < c.lead) return false;
  float v;
  std::memcpy(&v, c.bytes() + c.lead + (i - c.lead) / 4 * 4, 4);
  return std::isnan(v);
}

// The first difference between two scenes, or "". A float that is NaN in
// both may differ in payload: when two NaNs meet in one operation, which one
// survives is the processor's choice (IEEE 754 leaves it open) and follows
// the instruction's operand order, which the compiler may swap.
std::string difference(Scene& ref, Scene& fast) {
  const auto rc = ref.canvases();
  const auto fc = fast.canvases();
  const char* names[] = {"a", "b", "mask", "f", "g", "out_u8", "out_f32"};
  for (std::size_t c = 0; c < rc.size(); ++c)
    for (std::size_t i = 0; i < rc[c]->size_bytes(); ++i)
      if (rc[c]->bytes()[i] != fc[c]->bytes()[i] && !(is_nan_at(*rc[c], i) && is_nan_at(*fc[c], i)))
        return std::string(names[c]) + " byte " + std::to_string(i) + " (lead " +
               std::to_string(rc[c]->lead) + ", stride " + std::to_string(rc[c]->stride) + ")";
  // Returned values are compared as raw bytes.
  if (ref.results != fast.results) return "returned values";
  return "";
}

// Each parameter forces one kernel build. SetUp installs it, and TearDown restores Dispatched so
// that later tests do not inherit the forced build.
class KernelsTest : public ::testing::TestWithParam<detail::Variant> {
 protected:
  void SetUp() override {
    // A build this processor cannot execute is skipped, not failed.
    if (!detail::variant_supported(GetParam())) GTEST_SKIP() << "this processor (or this build) cannot run it";
    detail::use_kernels(GetParam());
  }
  void TearDown() override { detail::use_kernels(detail::Variant::Dispatched); }
};

TEST_P(KernelsTest, MatchTheReferenceByteForByte) {
  // The seed rises for every case, shape and tightness, so each run covers different content. The
  // sequence is the same across builds and runs, so failures reproduce.
  std::uint64_t seed = 1;
  for (const Case& c : all_cases())
    for (const Shape& shape : kShapes)
      for (const bool tight : {false, true}) {
        ++seed;
        // All three scenes start byte-identical. One is run through each implementation, and
        // before is never run.
        Scene ref(seed, shape.w, shape.h, tight);
        Scene fast(seed, shape.w, shape.h, tight);
        // Also pins where the outside of each view starts: untouched bytes.
        Scene before(seed, shape.w, shape.h, tight);
        ASSERT_TRUE(c.run(false, ref).has_value()) << c.name;
        ASSERT_TRUE(c.run(true, fast).has_value()) << c.name;
        const std::string diff = difference(ref, fast);
        // The message names the case and the shape, and diff names the canvas and byte.
        ASSERT_EQ(diff, "") << c.name << " on " << shape.w << "x" << shape.h
                            << (tight ? " tight" : " padded");
        // Bytes outside every view are as they were.
        for (std::size_t k = 0; k < fast.canvases().size(); ++k) {
          Canvas& now = *fast.canvases()[k];
          Canvas& was = *before.canvases()[k];
          for (std::size_t i = 0; i < now.size_bytes(); ++i) {
            // For i < lead, off wraps to a huge value, but `i >= now.lead` is tested first and
            // short-circuits.
            const std::size_t off = i - now.lead;
            // For example, with lead 3, stride 10 and a view 4 bytes wide, byte 15 is at row 1,
            // offset 2, inside the view. Byte 19 is at offset 6, outside it.
            const bool inside = i >= now.lead && off / now.stride < static_cast<std::size_t>(now.height) &&
                                off % now.stride < now.width * now.elem;
            if (!inside) {
              // The comparison is against the scene that was never run. It covers input canvases
              // as well as output canvases.
              ASSERT_EQ(now.bytes()[i], was.bytes()[i]) << c.name << " wrote outside, byte " << i;
            }
          }
        }
      }
}

TEST(KernelTableTest, EachBuildIsItsOwnCode) {
  using detail::Variant;
  // The test applies only when each variant is compiled separately. Distinct function addresses
  // show that the table entries are different functions.
  if (!detail::kEachVariantBuilt) GTEST_SKIP() << "this build has one version of each kernel";
  const auto& base = detail::kernels_for(Variant::Baseline);
  const auto& v3 = detail::kernels_for(Variant::V3);
  const auto& v4 = detail::kernels_for(Variant::V4);
  EXPECT_NE(reinterpret_cast<void*>(base.sub_sat_u8), reinterpret_cast<void*>(v3.sub_sat_u8));
  EXPECT_NE(reinterpret_cast<void*>(base.sub_sat_u8), reinterpret_cast<void*>(v4.sub_sat_u8));
  EXPECT_NE(reinterpret_cast<void*>(v3.max_index_u8), reinterpret_cast<void*>(v4.max_index_u8));
  // The baseline build must run on any processor that runs this test.
  EXPECT_TRUE(detail::variant_supported(Variant::Baseline));
}

INSTANTIATE_TEST_SUITE_P(Builds, KernelsTest,
                         ::testing::Values(detail::Variant::Dispatched, detail::Variant::Baseline,
                                           detail::Variant::V3, detail::Variant::V4),
                         [](const auto& info) {
                           // Parameter names may contain only letters, digits and underscores, so
                           // each '-' becomes '_'.
                           std::string n = detail::variant_name(info.param);
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
}  // namespace pixlane
