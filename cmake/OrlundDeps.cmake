# Third-party packages, all from Debian 12.
find_package(Threads REQUIRED)
# Boost 1.81 exactly: the version this project is built and tested with, and
# the only Boost in Debian 12 besides its default 1.74, which is too old: the
# version check's coroutines use boost::asio::as_tuple, which left Asio's
# experimental namespace in 1.80.
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG COMPONENTS stacktrace_backtrace)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(CLI11 REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
include(GoogleTest)
