# The check for newer releases over HTTPS, as its own library so that Beast is
# compiled once and only here.
#
# The version server is a build setting; the default lies under the reserved
# .invalid domain, so that no build reaches a third party by accident.
set(ORLUND_VERSION_SERVER_HOST "versions.orlund.invalid" CACHE STRING
    "Host name of the HTTPS server asked for newer releases")
set(ORLUND_VERSION_SERVER_PORT "443" CACHE STRING
    "TCP port of the HTTPS server asked for newer releases")
if(NOT ORLUND_VERSION_SERVER_PORT MATCHES "^[0-9]+$" OR ORLUND_VERSION_SERVER_PORT GREATER 65535
   OR ORLUND_VERSION_SERVER_PORT EQUAL 0)
  message(FATAL_ERROR "ORLUND_VERSION_SERVER_PORT must be a TCP port, not '${ORLUND_VERSION_SERVER_PORT}'")
endif()
if(NOT ORLUND_VERSION_SERVER_HOST MATCHES "^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$")
  message(FATAL_ERROR "ORLUND_VERSION_SERVER_HOST must be a host name, not '${ORLUND_VERSION_SERVER_HOST}'")
endif()

find_package(OpenSSL 3 REQUIRED)

set(_vc_dir ${CMAKE_CURRENT_LIST_DIR})
file(GLOB _vc_sources CONFIGURE_DEPENDS ${_vc_dir}/src/lib/version_check*.cpp)
add_library(orlund_version_check STATIC ${_vc_sources})
target_include_directories(orlund_version_check
  PUBLIC ${_vc_dir}/include
  PRIVATE ${_vc_dir}/src/lib)
target_link_libraries(orlund_version_check
  PUBLIC errors runtime
  PRIVATE Boost::headers OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json fmt::fmt
          Threads::Threads)
target_compile_definitions(orlund_version_check PRIVATE
  ORLUND_VERSION_SERVER_HOST="${ORLUND_VERSION_SERVER_HOST}"
  ORLUND_VERSION_SERVER_PORT=${ORLUND_VERSION_SERVER_PORT})
orlund_warnings(orlund_version_check)

orlund_test(orlund_version_check_tests LABEL unit
  SOURCES ${_vc_dir}/tests/version_check_test.cpp
  DEPS orlund_version_check Boost::headers)

# Against a local TLS server with a test authority made by the fixture.
orlund_test(orlund_version_check_tls_tests LABEL integration
  SOURCES ${_vc_dir}/tests/version_check_tls_test.cpp ${_vc_dir}/tests/version_check_tls_server.cpp
  DEPS orlund_version_check Boost::headers OpenSSL::SSL OpenSSL::Crypto)
target_include_directories(orlund_version_check_tls_tests PRIVATE ${_vc_dir}/src/lib)
