/*
 * Keeps one registry, under one mutex, of the current filter and every logger made so far, all
 * writing to one shared coloured stderr sink. init() parses the whole filter text first and only
 * then swaps it in and relevels every existing logger, so a malformed text leaves the old filter
 * in force. get() makes a missing logger with the current filter's level, so loggers made before
 * and after an init() end up alike.
 */
#include "errors/log.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace errors::log {

namespace {

struct Filter {
  spdlog::level::level_enum fallback = spdlog::level::err;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;

  // The longest matching name wins; a name matches the target itself or a child after "::", so
  // "kiv_backend" matches "kiv_backend::lowlevel" but not "kiv_backendx". With equal lengths the
  // later item wins; with no match the fallback applies.
  spdlog::level::level_enum level_for(std::string_view target) const {
    std::size_t best_len = 0;
    bool found = false;
    spdlog::level::level_enum best = fallback;
    for (const auto& [name, level] : targets) {
      bool matches = target == name ||
                     (target.size() > name.size() + 1 && target.starts_with(name) &&
                      target.substr(name.size(), 2) == "::");
      if (matches && (!found || name.size() >= best_len)) {
        found = true;
        best_len = name.size();
        best = level;
      }
    }
    return best;
  }
};

std::optional<spdlog::level::level_enum> parse_level(std::string_view s) {
  static const std::map<std::string_view, spdlog::level::level_enum> levels = {
      {"off", spdlog::level::off},   {"error", spdlog::level::err},
      {"warn", spdlog::level::warn}, {"warning", spdlog::level::warn},
      {"info", spdlog::level::info}, {"debug", spdlog::level::debug},
      {"trace", spdlog::level::trace}};
  std::string lower;
  // ASCII lower-casing, so "WARN" and "Warn" parse like "warn".
  for (char c : s) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  auto it = levels.find(lower);
  if (it == levels.end()) return std::nullopt;
  return it->second;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Registry {
  std::mutex mutex;
  Filter filter;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  // One sink for all loggers, so every target shares the line format and the terminal colour
  // detection.
  std::shared_ptr<spdlog::sinks::sink> sink = [] {
    auto s = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic);
    s->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%Y-%m-%dT%H:%M:%S.%fZ %^%-5l%$ %n: %v", spdlog::pattern_time_type::utc));
    return s;
  }();
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: threads log until exit
  return *r;
}

}  // namespace

Result<void, Error> init(std::string_view text) {
  Filter filter;
  filter.fallback = spdlog::level::err;
  std::size_t pos = 0;
  // The <= lets an empty text or a trailing empty item be visited once; setting pos past the end
  // after the last item ends the loop. Empty items, as in "info,,x=debug", are skipped.
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    std::string_view item = trim(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    pos = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    if (item.empty()) continue;
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_level(item);
      if (!level) return fail(Error::msg(fmt::format("invalid log level \"{}\" in ORLUND_LOG", item)));
      // A later bare level replaces an earlier one.
      filter.fallback = *level;
    } else {
      std::string_view target = trim(item.substr(0, eq));
      auto level = parse_level(trim(item.substr(eq + 1)));
      if (target.empty() || !level)
        return fail(Error::msg(fmt::format("invalid log filter item \"{}\" in ORLUND_LOG", item)));
      filter.targets.emplace_back(std::string(target), *level);
    }
  }
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.filter = std::move(filter);
  for (auto& [name, logger] : r.loggers) logger->set_level(r.filter.level_for(name));
  return {};
}

Result<void, Error> init_from_env() {
  const char* v = std::getenv("ORLUND_LOG");
  // An unset variable means errors only, the same as the fallback.
  return init(v == nullptr ? std::string_view("error") : std::string_view(v));
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  if (it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sink);
  logger->set_level(r.filter.level_for(target));
  // Flushes after every message, since trace is the lowest level.
  logger->flush_on(spdlog::level::trace);
  r.loggers.emplace(std::string(target), logger);
  return logger;
}

}  // namespace errors::log
