#include "lib/engine.hpp"
namespace tessory::detail {
std::unique_ptr<Engine> make_reference_engine(std::int32_t width, std::int32_t height) {
  return make_fused_engine(width, height);
}
}  // namespace tessory::detail
