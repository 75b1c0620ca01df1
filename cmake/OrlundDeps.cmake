# Third-party packages, all from Debian 12.
find_package(Threads REQUIRED)
# 1.81 exactly: Debian's default 1.74 lacks the asynchronous channels.
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG COMPONENTS stacktrace_backtrace)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(CLI11 REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
include(GoogleTest)
