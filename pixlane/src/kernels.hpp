#pragma once
// The fast kernels, one entry per operation, on raw rows: pointers, strides in
// bytes, width and height already checked by the caller. Each kernel exists
// in three builds (baseline x86-64, x86-64-v3, x86-64-v4); the loader picks
// one for the processor, and tests can pick each one by name. The moment
// kernel of the x86-64-v4 table works on wider blocks than the others.

#include <cstddef>
#include <cstdint>

#include "pixlane/ops.hpp"

namespace pixlane::detail {

using MomentSums = unsigned __int128[4][4];

struct Kernels {
  void (*set_u8)(std::uint8_t* d, std::ptrdiff_t sd, std::int32_t w, std::int32_t h, std::uint8_t v);
  void (*set_f32)(float* d, std::ptrdiff_t sd, std::int32_t w, std::int32_t h, float v);
  void (*set_masked_u8)(std::uint8_t* d, std::ptrdiff_t sd, const std::uint8_t* m, std::ptrdiff_t sm,
                        std::int32_t w, std::int32_t h, std::uint8_t v);
  void (*convert_u8_f32)(const std::uint8_t* s, std::ptrdiff_t ss, float* d, std::ptrdiff_t sd,
                         std::int32_t w, std::int32_t h);
  void (*convert_f32_u8)(const float* s, std::ptrdiff_t ss, std::uint8_t* d, std::ptrdiff_t sd,
                         std::int32_t w, std::int32_t h, int mode);
  void (*add_weighted_u8)(const std::uint8_t* s, std::ptrdiff_t ss, float* a, std::ptrdiff_t sa,
                          std::int32_t w, std::int32_t h, float alpha);
  void (*add_weighted_f32)(const float* s, std::ptrdiff_t ss, float* a, std::ptrdiff_t sa,
                           std::int32_t w, std::int32_t h, float alpha);
  void (*sqr_f32)(float* d, std::ptrdiff_t sd, std::int32_t w, std::int32_t h);
  void (*sqrt_f32)(float* d, std::ptrdiff_t sd, std::int32_t w, std::int32_t h);
  void (*abs_f32)(const float* s, std::ptrdiff_t ss, float* d, std::ptrdiff_t sd, std::int32_t w,
                  std::int32_t h);
  void (*mul_c_f32)(float* d, std::ptrdiff_t sd, std::int32_t w, std::int32_t h, float c);
  void (*sub_f32)(const float* a, std::ptrdiff_t sa, const float* b, std::ptrdiff_t sb, float* d,
                  std::ptrdiff_t sd, std::int32_t w, std::int32_t h);
  void (*sub_sat_u8)(const std::uint8_t* a, std::ptrdiff_t sa, const std::uint8_t* b, std::ptrdiff_t sb,
                     std::uint8_t* d, std::ptrdiff_t sd, std::int32_t w, std::int32_t h);
  void (*abs_diff_u8)(const std::uint8_t* a, std::ptrdiff_t sa, const std::uint8_t* b,
                      std::ptrdiff_t sb, std::uint8_t* d, std::ptrdiff_t sd, std::int32_t w,
                      std::int32_t h);
  void (*compare_c_u8)(const std::uint8_t* s, std::ptrdiff_t ss, std::uint8_t* d, std::ptrdiff_t sd,
                       std::int32_t w, std::int32_t h, std::uint8_t v, int greater);
  void (*threshold_val_u8)(std::uint8_t* d, std::ptrdiff_t sd, std::int32_t w, std::int32_t h,
                           std::uint8_t t, std::uint8_t v, int greater);
  void (*max_index_u8)(const std::uint8_t* s, std::ptrdiff_t ss, std::int32_t w, std::int32_t h,
                       MaxIndex* out);
  // `length`: the bytes addressable from s (the view's length).
  void (*moment_sums_u8)(const std::uint8_t* s, std::ptrdiff_t ss, std::size_t length,
                         std::int32_t w, std::int32_t h, MomentSums* out);
};

// ThreadSanitizer and clang builds (fuzzing) have one build of each kernel:
// TSan would instrument the loader's resolvers of the clones, which run before
// its runtime is set up, and clang 14 names the clones otherwise than GCC and
// its resolver does not understand "arch=x86-64-v3". There every variant is
// the dispatched one, and only Baseline counts as supported.
#if defined(__SANITIZE_THREAD__) || defined(__clang__)
inline constexpr bool kEachVariantBuilt = false;
#else
inline constexpr bool kEachVariantBuilt = true;
#endif

enum class Variant { Dispatched, Baseline, V3, V4 };
inline constexpr Variant kAllVariants[] = {Variant::Dispatched, Variant::Baseline, Variant::V3,
                                           Variant::V4};
const char* variant_name(Variant v);
// Whether this processor can run the variant.
bool variant_supported(Variant v);
const Kernels& kernels_for(Variant v);

// The table the operations call: the dispatched one unless a test chose
// another. Not thread-safe to change; tests change it between cases.
const Kernels& kernels();
void use_kernels(Variant v);

}  // namespace pixlane::detail
