#pragma once
// The HTTP service as the fuzz programs drive it: one service on one event
// loop for the whole run, a callback listener, a small page table and a
// browser key with a valid token. Each call runs to its end on the loop; the
// streams it opens and the callbacks it delivers are collected and dropped
// before the next call, so every input meets the same service.
//
// Everything the service logs is formatted (at trace level) into a sink that
// checks that neither the token secret nor a valid token ever appears, unless
// the request itself carries them outside its cookies (a callback's name or a
// Host header is logged as it came).

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <spdlog/sinks/base_sink.h>

#include "errors/log.hpp"
#include "fuzz/check.hpp"
#include "kiv_backend/embedded_files.hpp"
#include "kiv_backend/service.hpp"
#include "lowlevel/http_headers.hpp"
#include "lowlevel/token.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/spawn.hpp"

namespace fuzz {

inline constexpr std::string_view kSecret = "fuzz secret";
inline constexpr std::string_view kCookieName = "orlund-client";
inline constexpr std::string_view kHost = "127.0.0.1:3440";
inline constexpr std::string_view kIndex = "<!DOCTYPE html>\n<title>test page</title>\n";
inline constexpr std::string_view kAppJs = "console.log(\"sub\");\n";

class ServiceHarness {
 public:
  struct Outcome {
    kiv_backend::HttpResponse response;
    std::vector<kiv_backend::NewEventStream> streams;       // announced by this call
    std::vector<kiv_backend::SessionCallback> callbacks;  // delivered by this call
  };

  static ServiceHarness& get() {
    static ServiceHarness* harness = new ServiceHarness();  // lives to the end of the run
    return *harness;
  }

  const kiv_backend::ClientKey& key() const { return key_; }
  const std::string& token() const { return token_; }

  Outcome call(kiv_backend::HttpRequest request) {
    sink_->armed = !carries_secrets_outside_cookies(request);
    std::optional<kiv_backend::HttpResponse> response;
    loop_->context().restart();
    runtime::spawn(loop_->handle(), [&]() -> runtime::Task<void> {
      response = co_await service_->call(std::move(request));
      loop_->stop();
    });
    loop_->run();
    FUZZ_CHECK(response.has_value(), "the call did not end");
    Outcome out{std::move(*response), {}, {}};
    while (auto stream = new_streams_->try_recv()) out.streams.push_back(std::move(*stream));
    while (auto callback = listener_->try_recv()) out.callbacks.push_back(std::move(*callback));
    return out;
  }

  static std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

 private:
  bool carries_secrets_outside_cookies(const kiv_backend::HttpRequest& request) const {
    auto holds = [this](std::string_view text) {
      return text.find(kSecret) != std::string_view::npos || text.find(token_) != std::string_view::npos;
    };
    if (holds(request.method) || holds(request.target) || holds(request.body)) return true;
    for (const auto& [name, value] : request.headers)
      if (holds(name) || (!kiv_backend::equals_ignoring_case(name, "Cookie") && holds(value))) return true;
    return false;
  }

  class CheckingSink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    explicit CheckingSink(std::string token) : token_(std::move(token)) {}
    bool armed = true;

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      if (!armed) return;
      const std::string_view text(msg.payload.data(), msg.payload.size());
      FUZZ_CHECK(text.find(kSecret) == std::string_view::npos, std::string(text));
      FUZZ_CHECK(text.find(token_) == std::string_view::npos, std::string(text));
    }
    void flush_() override {}

   private:
    std::string token_;
  };

  ServiceHarness() : loop_(runtime::EventLoop::create().value()) {
    kiv_backend::KivConfig config;
    config.embedded_files = &files_;
    config.cookie_name = std::string(kCookieName);
    auto created = kiv_backend::KivService::create(loop_->handle(), config, std::string(kSecret), 4,
                                                   "/orlund-events");
    service_ = std::move(created.service);
    service_->restrict_hosts({std::string(kHost)});
    new_streams_.emplace(std::move(created.new_streams));
    listener_.emplace(service_->add_callback_listener(4));
    token_ = kiv_backend::token::sign(key_, kSecret);

    (void)errors::log::init("trace");
    sink_ = std::make_shared<CheckingSink>(token_);
    for (const char* target : {"kiv_backend::lowlevel", "kiv_backend::highlevel"}) {
      auto& sinks = errors::log::get(target)->sinks();
      sinks.clear();
      sinks.push_back(sink_);
    }
  }

  static std::span<const unsigned char> bytes(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
  }
  const std::array<kiv_backend::EmbeddedFile, 2> file_entries_ = {{
      {"plumet_frontend/dist/index.html", kiv_backend::Compression::None, bytes(kIndex)},
      {"plumet_frontend/dist/sub/app.js", kiv_backend::Compression::None, bytes(kAppJs)},
  }};
  kiv_backend::EmbeddedFiles files_{file_entries_};

  std::unique_ptr<runtime::EventLoop> loop_;
  kiv_backend::ClientKey key_ = kiv_backend::ClientKey::random();
  std::string token_;
  std::shared_ptr<kiv_backend::KivService> service_;
  std::optional<runtime::AsyncReceiver<kiv_backend::NewEventStream>> new_streams_;
  std::optional<runtime::AsyncReceiver<kiv_backend::SessionCallback>> listener_;
  std::shared_ptr<CheckingSink> sink_;
};

}  // namespace fuzz
