// The program's entry: loads .env, starts logging, reads the command line
// and hands the settings to run().

#include <csignal>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "errors/fatal.hpp"
#include "errors/log.hpp"
#include "errors/report.hpp"
#include "orlund/command_line.hpp"
#include "orlund/dotenv.hpp"
#include "orlund/run.hpp"
#include "orlund/settings.hpp"

namespace {

void write_all(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

errors::Result<int> run_from_cli(int argc, char** argv) {
  orlund::dotenv::load_from_working_directory();
  ORLUND_TRY(errors::log::init_from_env());

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  orlund::ParseOutcome parsed = orlund::parse_command_line(args);
  if (const auto* exit = std::get_if<orlund::ParserExit>(&parsed)) {
    write_all(stdout, exit->out);
    write_all(stderr, exit->err);
    errors::exit_now(exit->status);
  }

  // Read and removed even when the option is given: no child process should
  // inherit the secret.
  std::optional<std::string> env_secret = orlund::take_jwt_secret_env();
  orlund::CliArgs cli = ORLUND_TRY(
      orlund::cli_args_from(std::get<orlund::CommandLine>(parsed), env_secret, orlund::home_dir()));
  errors::log::get("orlund")->debug("settings: {}", cli.debug());
  return orlund::run(std::move(cli));
}

void bin_main(int argc, char** argv) {
  errors::Result<int> result = run_from_cli(argc, argv);
  if (!result) {
    // A thread's report already said what went wrong.
    if (result.error().downcast<orlund::ReportedElsewhere>() == nullptr)
      errors::report_error(__FILE__, __LINE__, result.error());
    errors::exit_now(1);
  }
  errors::exit_now(*result);
}

}  // namespace

int main(int argc, char** argv) {
  // Lines reach a pipe as they are written ("listening at ..." is what
  // scripts wait for), and a browser gone mid-write is an error of that
  // write, not the end of the program.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGPIPE, SIG_IGN);
  // A fatal error of the main thread is written like any thread's, and ends
  // the process with status 1 instead of aborting it.
  if (!errors::run_guarded([&] { bin_main(argc, argv); })) errors::exit_now(1);
  return 0;
}
