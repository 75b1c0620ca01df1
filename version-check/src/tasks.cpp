// The version check's tasks on the event loop.

#include "tasks.hpp"

#include <cstdio>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "errors/log.hpp"
#include "runtime/spawn.hpp"

namespace version_check {

namespace asio = boost::asio;

// The target is "/" followed by the app name. The User-Agent comes from the newest version known
// so far: once a newer one has been taken, later requests send it.
HttpsRequest version_request(const CheckContext& context) {
  return HttpsRequest{context.server.host, context.server.port, "/" + context.app_name,
                      context.latest->user_agent(context.app_name)};
}

// Only a failed request is an error. A body that was too large or a reply that does not parse
// counts as success, so the periodic task keeps going.
asio::awaitable<errors::Result<void>> check_once(const CheckContext& context,
                                                 HttpsRequest request) {
  auto reply = co_await context.client->get(std::move(request));
  if (!reply) co_return errors::fail(std::move(reply).error());
  if (!reply->body) co_return errors::Result<void>{};
  auto response = parse_version_response(*reply->body);
  if (!response) co_return errors::Result<void>{};
  // offer takes only a strictly higher precedence, so the same reply seen again prints nothing.
  if (auto notice = context.latest->offer(context.app_name, *response)) context.print(*notice);
  co_return errors::Result<void>{};
}

asio::awaitable<void> immediate_check(std::shared_ptr<const CheckContext> context,
                                      HttpsRequest request) {
  auto result = co_await check_once(*context, std::move(request));
  if (!result)
    errors::log::get("orlund")->debug("immediate version check error {}", result.error().display());
}

asio::awaitable<void> periodic_checks(std::shared_ptr<const CheckContext> context,
                                      asio::steady_timer timer,
                                      std::chrono::steady_clock::duration interval) {
  auto log = errors::log::get("orlund");
  for (;;) {
    // An error from the wait, such as the timer being cancelled, ends the task.
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      log->debug("interval error {}", ec.message());
      co_return;
    }
    // Ticks keep their schedule; a check that overran its interval is
    // followed at once by the next one.
    timer.expires_at(timer.expiry() + interval);
    auto result = co_await check_once(*context, version_request(*context));
    if (!result) {
      log->debug("interval error {}", result.error().display());
      co_return;
    }
  }
}

namespace {

// The flush makes each notice appear at once even when stdout is buffered.
void print_to_stdout(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

// The client is created before anything is printed, so a failure prints no banner.
errors::Result<void> start_version_check(const runtime::LoopHandle& loop, VersionCheckConfig config) {
  auto client = HttpsClient::create(loop.remote(), config.trusted_ca_pem, config.step_timeout);
  if (!client) return errors::fail(std::move(client).error().context("creating the HTTPS client"));
  // An empty `print` falls back to writing on stdout.
  auto print = config.print ? std::move(config.print) : print_to_stdout;
  print(version_check_banner(config.app_name, config.version));

  auto context = std::make_shared<const CheckContext>(
      CheckContext{std::move(*client), std::move(config.server), std::move(config.app_name),
                   std::make_shared<LatestVersion>(std::move(config.version)), std::move(print)});
  runtime::spawn(loop, immediate_check(context, version_request(*context)));
  // The first tick comes one interval from now, so the periodic check does not repeat the
  // immediate one.
  asio::steady_timer timer(loop.context(), config.interval);
  runtime::spawn(loop, periodic_checks(context, std::move(timer), config.interval));
  return {};
}

}  // namespace version_check
