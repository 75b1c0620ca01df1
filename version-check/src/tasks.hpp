#pragma once
// The two check tasks of the version check, apart from their start-up so
// that each can be run on its own.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "https.hpp"
#include "version_check/version_check.hpp"

namespace version_check {

struct CheckContext {
  std::shared_ptr<HttpsClient> client;
  VersionServer server;
  std::string app_name;
  std::shared_ptr<LatestVersion> latest;
  std::function<void(std::string_view)> print;
};

// The request of one check, its User-Agent from the current latest version.
HttpsRequest version_request(const CheckContext& context);

// Sends `request` and announces a newer version. Only a failure to get a
// whole reply is an error: an unusable reply is ignored.
boost::asio::awaitable<errors::Result<void>> check_once(const CheckContext& context,
                                                        HttpsRequest request);

// One check with a request built beforehand; a failure is logged at debug.
boost::asio::awaitable<void> immediate_check(std::shared_ptr<const CheckContext> context,
                                             HttpsRequest request);

// A check at every tick of `timer` (already set to its first tick), one at a
// time, until the first failure, which is logged at debug and ends the task.
boost::asio::awaitable<void> periodic_checks(std::shared_ptr<const CheckContext> context,
                                             boost::asio::steady_timer timer,
                                             std::chrono::steady_clock::duration interval);

}  // namespace version_check
