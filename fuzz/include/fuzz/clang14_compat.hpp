#pragma once
// Forced into every file of the fuzz build (clang 14 with libstdc++ 12; see
// CMakePresets.json). libstdc++ 12 offers std::source_location only to
// compilers with __builtin_source_location, which clang gained in version 15,
// so on clang 14 <source_location> is empty and every default argument
// `std::source_location::current()` fails to compile. The same type, made
// from the builtins clang 14 does have, stands in for it; g++ builds never
// see this file. Its current() is constexpr, not consteval as the standard's:
// clang 14 misplaces the destruction of temporaries in a statement holding an
// immediate invocation (see tessory's tracker), and every call with a
// defaulted location would be such a statement.
#if defined(__clang__) && defined(__cplusplus) && __cplusplus > 201703L && \
    !__has_builtin(__builtin_source_location)
#include <cstdint>

namespace std {

struct source_location {
  static constexpr source_location current(const char* file = __builtin_FILE(),
                                           const char* function = __builtin_FUNCTION(),
                                           std::uint_least32_t line = __builtin_LINE(),
                                           std::uint_least32_t column = __builtin_COLUMN()) noexcept {
    source_location here;
    here.file_ = file;
    here.function_ = function;
    here.line_ = line;
    here.column_ = column;
    return here;
  }
  constexpr source_location() noexcept = default;
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr std::uint_least32_t line() const noexcept { return line_; }
  constexpr std::uint_least32_t column() const noexcept { return column_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  std::uint_least32_t line_ = 0;
  std::uint_least32_t column_ = 0;
};

}  // namespace std
#endif
