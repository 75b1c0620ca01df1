/*
 * Parses the command line with CLI11 into a CommandLine, or into a ParserExit holding the status
 * and text to print when parsing stops for help, version or an error. The arguments first pass
 * through prepare, which normalizes option syntax and rejects input that CLI11 alone would accept.
 * CLI11 then parses the result. Options whose absence matters are bound to local strings and
 * become optionals only when given.
 */
#include "orlund/command_line.hpp"

#include <sstream>

#include <CLI/CLI.hpp>

#include "shared_types/utf8_text.hpp"
#include "orlund/version.hpp"

namespace orlund {

// Adds a fixed suffix to the semantic version; --version prints it after the program name.
std::string version_text() { return VERSION.text() + " (with dc1394)"; }

namespace {

// Handles of the options whose presence, not only their value, is checked after parsing.
struct Options {
  CLI::Option* jwt_secret;
  CLI::Option* camera_name;
  CLI::Option* sched_policy;
  CLI::Option* sched_priority;
};

// Binds each option to a field of cl or to one of the four strings, which CLI11 fills in during
// parse.
Options define(CLI::App& app, CommandLine& cl, std::string& secret, std::string& camera,
               std::string& policy, std::string& priority) {
  app.set_help_flag("--help", "Prints help information");
  app.set_version_flag("--version", std::string(APP_NAME) + " " + version_text(), "Prints version information");
  Options o{};
  o.jwt_secret = app.add_option("--jwt-secret", secret,
                                "Specifies the JWT secret. Falls back to the JWT_SECRET environment variable "
                                "if unspecified.")
                     ->type_name("JWT_SECRET");
  CLI::Option* no_browser = app.add_flag("--no-browser", cl.no_browser, "Prevent auto-opening of browser");
  CLI::Option* browser = app.add_flag("--browser", cl.browser, "Force auto-opening of browser");
  // Each flag excludes the other, so giving both --browser and --no-browser is a parse error.
  no_browser->excludes(browser);
  browser->excludes(no_browser);
  app.add_option("--zmv_filename_template", cl.zmv_filename_template,
                 "Set the initial filename template of the destination to be saved to.")
      ->type_name("zmv_filename_template")
      ->capture_default_str();
  app.add_option("--http-server-addr", cl.http_server_addr, "The port to open the HTTP server.")
      ->type_name("http_server_addr")
      ->capture_default_str();
  app.add_option("--csv-save-dir", cl.csv_save_dir, "The directory in which to save CSV data files.")
      ->type_name("csv_save_dir")
      ->capture_default_str();
  o.camera_name =
      app.add_option("--camera-name", camera, "The name of the desired camera.")->type_name("camera_name");
  o.sched_policy = app.add_option("--sched-policy", policy,
                                  "The scheduler policy (integer, e.g. SCHED_FIFO is 1). Requires also "
                                  "sched-priority.")
                       ->type_name("sched_policy");
  o.sched_priority =
      app.add_option("--sched-priority", priority,
                     "The scheduler priority (integer, e.g. 99). Requires also sched-policy.")
          ->type_name("sched_priority");

  app.failure_message([](const CLI::App* a, const CLI::Error& e) {
    return std::string(e.what()) + "\n\nUsage: " + a->get_name() + " [OPTIONS]\n\nRun with --help for more information.\n";
  });
  return o;
}

// CLI11 needs help on four points, settled here before it sees the
// arguments:
// - "--name=" must give the empty value (CLI11 takes the next argument);
// - a value that starts with "--" is the next option, not the value (else
//   "--jwt-secret --no-browser" would make "--no-browser" the secret);
// - a flag takes no value ("--no-browser=false" would be read as false);
// - every argument must be valid UTF-8.
// Returns the arguments in the reversed order that CLI11 consumes.
std::vector<std::string> prepare(const CLI::App& app, const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::size_t eq = a.find('=');
    std::string name = a.substr(0, eq);
    // Only an argument starting with "--" is looked up, by its part before "=", e.g.
    // "--camera-name=cam0" looks up "--camera-name".
    const CLI::Option* opt = a.starts_with("--") && a != "--" ? app.get_option_no_throw(name) : nullptr;
    if (!shared_types::is_valid_utf8(a)) {
      // Invalid UTF-8 is blamed on the option when its name part is readable, otherwise on the
      // argument's position counted from 1.
      if (opt != nullptr && shared_types::is_valid_utf8(name))
        throw CLI::ConversionError(name + ": the value is not valid UTF-8 text");
      throw CLI::ConversionError("argument " + std::to_string(i + 1) + " is not valid UTF-8 text");
    }
    if (a == "--") {
      // Everything from "--" on, including "--" itself, passes through unchanged.
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    if (opt == nullptr) {
      out.push_back(a);
      continue;
    }
    // An option expecting no values is a flag and must stand alone, so "--browser=yes" is
    // rejected.
    if (opt->get_items_expected_max() == 0) {
      if (eq != std::string::npos) throw CLI::ArgumentMismatch(name + ": a flag takes no value");
      out.push_back(a);
      continue;
    }
    // "--csv-save-dir=out" is split into "--csv-save-dir" and "out", and "--csv-save-dir=" into
    // the name and an empty value.
    out.push_back(name);
    if (eq != std::string::npos) {
      out.push_back(a.substr(eq + 1));
      continue;
    }
    if (i + 1 == args.size() || args[i + 1].starts_with("--"))
      throw CLI::ArgumentMismatch::TypedAtLeast(opt->get_name(), 1, opt->get_type_name());
    const std::string& value = args[++i];
    if (!shared_types::is_valid_utf8(value)) throw CLI::ConversionError(name + ": the value is not valid UTF-8 text");
    out.push_back(value);
  }
  return {out.rbegin(), out.rend()};
}

std::optional<std::string> given(const CLI::Option* opt, const std::string& value) {
  // count tells an option that was not given from one given an empty value, so "--camera-name="
  // yields an empty string, not nullopt.
  if (opt->count() == 0) return std::nullopt;
  return value;
}

}  // namespace

ParseOutcome parse_command_line(const std::vector<std::string>& args) {
  CLI::App app("", std::string(APP_NAME));
  CommandLine cl;
  std::string secret, camera, policy, priority;
  Options o = define(app, cl, secret, camera, policy, priority);
  try {
    std::vector<std::string> prepared = prepare(app, args);
    app.parse(prepared);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out, err;
    // Help and version arrive as ParseErrors with status 0. app.exit writes their text to out and
    // error text to err, and any nonzero status becomes 1.
    int status = app.exit(e, out, err);
    return ParserExit{status == 0 ? 0 : 1, out.str(), err.str()};
  }
  cl.jwt_secret = given(o.jwt_secret, secret);
  cl.camera_name = given(o.camera_name, camera);
  cl.sched_policy = given(o.sched_policy, policy);
  cl.sched_priority = given(o.sched_priority, priority);
  return cl;
}

}  // namespace orlund
