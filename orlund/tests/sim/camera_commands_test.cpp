// The camera command handler against the simulated camera: for each command
// what is logged, how the shared state changes (and the pair its listener
// gets), what the camera holds afterwards and what the frame-processing
// thread is sent.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dax_dc1394/camera.hpp"
#include "dax_dc1394/module.hpp"
#include "dc1394_sim/sim_env.hpp"
#include "errors/fatal.hpp"
#include "testkit/log_capture.hpp"
#include "msg_text.hpp"
#include "orlund/camera_commands.hpp"
#include "runtime/event_loop.hpp"

namespace orlund {
namespace {

namespace cmd = shared_types::cam_arg;
using shared_types::AutoMode;
using shared_types::RecordingFrameRate;
using shared_types::StoreType;
using shared_types::TriggerMode;
using shared_types::TriggerSelector;
using Lines = std::vector<std::string>;
using Vars = std::map<std::string, std::string>;
using StateChange = std::function<void(StoreType&)>;

// Serialises a state to JSON text, so whole states can be compared as strings with EXPECT_EQ, both
// for the listener's before/after pair and for the state afterwards.
std::string json(const StoreType& s) {
  std::string out;
  StoreType::serialize_json(s, out);
  return out;
}

// The first line the handler logs for every command, as the capture formats it (level, space,
// message); `debug` is the command's debug text, such as "SetGain(200.0)".
std::string handling(std::string_view debug) {
  return "info handling camera command " + std::string(debug);
}

// The state the program starts with on the stand-in's default camera.
StoreType start_state(std::string camera_name) {
  // The currents 100 and 500 match what the simulated camera holds at start: the refused cases
  // expect the camera to still read them, and their expected states are derived from this one.
  StoreType s;
  // The default template; MovieNamedByLocalTime expands this same pattern with strftime to predict
  // the movie's name.
  s.format_str = "movie%Y%m%d_%H%M%S.zmv";
  s.camera_name = std::move(camera_name);
  s.gain = {"gain", "dB", 100.0, 0.0, 1023.0};
  s.exposure_time = {"exposure time", "\u03bcsec", 500.0, 1.0, 4095.0};
  s.trigger_selector = TriggerSelector::FrameStart;
  s.image_width = 640;
  s.image_height = 480;
  return s;
}

// A camera from the stand-in, the shared state with one listener, and the
// frame-processing thread's queue, read by the test.
class Commands {
 public:
  // Members are built in declaration order, so env_ puts the simulator's variables in place before
  // the module and camera are created; `queue` is the capacity of the bounded channel to the
  // frame-processing side (1 in the full-queue test); a module or camera that cannot be made
  // throws runtime_error with its debug text.
  explicit Commands(const Vars& sim, const StateChange& adjust = {}, std::size_t queue = 500)
      : env_(sim), loop_(runtime::EventLoop::create().value()) {
    auto module = dax_dc1394::Dc1394Module::create();
    if (!module) throw std::runtime_error(module.error().debug());
    module_ = *module;
    // The first camera the module lists is the one opened, so simulator variables that add cameras
    // do not change which camera the cases use.
    auto infos = module_->camera_infos().value();
    auto camera = module_->camera(infos.at(0).name());
    if (!camera) throw std::runtime_error(camera.error().debug());
    camera_ = std::shared_ptr<dax::Camera>(std::move(*camera));

    // `adjust` runs before the store exists, so a start adjustment is part of the initial state
    // and never reaches the listener as a pair.
    StoreType state = start_state(std::string(camera_->name()));
    if (adjust) adjust(state);
    store_ = std::make_shared<velmora::SharedTracked<StoreType>>(std::move(state));
    // The listener is registered before any command is handled, so every change a command makes is
    // queued for pairs() to read.
    listener_.emplace(store_->value.add_listener(loop_->handle()));
    // The sending end goes into the context the handler uses; the receiving end stays here so the
    // test can read, drain or close it.
    auto [tx, rx] = runtime::blocking_channel<Msg>(queue);
    ctx_.emplace(CommandContext{camera_, store_, std::move(tx)});
    msgs_.emplace(std::move(rx));
  }

  // Runs the handler synchronously on the calling thread; CommandTable relies on this to read log,
  // pairs and messages right after the call returns.
  void handle(const CamArg& command) { handle_camera_command(*ctx_, command); }

  // Copies the state under the store's mutex, the same mutex the full-queue test watches, so the
  // copy is never taken mid-change.
  StoreType state() {
    std::lock_guard lock(store_->mutex);
    return store_->value.as_ref();
  }
  // The pairs the listener got since the last call.
  std::vector<velmora::Change<StoreType>> pairs() {
    // Drains without waiting, so a call with nothing pending returns an empty vector; callers also
    // use it only to discard earlier pairs.
    std::vector<velmora::Change<StoreType>> v;
    while (auto p = listener_->try_recv()) v.push_back(std::move(*p));
    return v;
  }
  // Takes every queued message as text, emptying the queue, so the next call sees only what was
  // sent after this one.
  Lines msgs() { return testing::take_msgs(*msgs_); }
  runtime::BlockingReceiver<Msg>& msg_queue() { return *msgs_; }
  dax::Camera& camera() { return *camera_; }
  CommandContext& ctx() { return *ctx_; }
  const SharedStore& store() { return store_; }
  runtime::LoopHandle loop() { return loop_->handle(); }
  runtime::EventLoop& event_loop() { return *loop_; }

 private:
  // Declared first so it is destroyed last: the simulated environment outlives the module and
  // camera, which are freed before it.
  dc1394_sim::SimEnv env_;
  std::unique_ptr<runtime::EventLoop> loop_;
  std::shared_ptr<dax_dc1394::Dc1394Module> module_;
  std::shared_ptr<dax::Camera> camera_;
  SharedStore store_;
  // Optional because each is built in the constructor body, after the values it needs exist.
  std::optional<runtime::AsyncReceiver<velmora::Change<StoreType>>> listener_;
  std::optional<CommandContext> ctx_;
  std::optional<runtime::BlockingReceiver<Msg>> msgs_;
};

// One row of the command table; aggregate initialisers fill the fields in this order, so a row
// that sets `start` must also write out the empty `camera` before it.
struct Case {
  std::string name;
  Vars sim;
  // Handled first; what they do is not looked at.
  std::vector<CamArg> before;
  // The one command whose effects are checked, after `before` has run and its effects have been
  // discarded.
  CamArg command;
  // Expected log lines of this command alone, in order.
  Lines log;
  // The state change the command makes; none: the state stays and the
  // listener gets nothing.
  StateChange change;
  // Expected texts of the messages the command queued, as msg_text renders them.
  Lines msgs;
  // Checks the camera afterwards.
  std::function<void(dax::Camera&)> camera = {};
  // Adjusts the state at start (the command line's template, say).
  StateChange start = {};
};

// Lets gtest print a failing parameter by its name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Debug texts of backend errors as the handler logs them: kFailed is what a call made to return -1
// through ORLUND_SIM_FAIL gives, and kOutOfRange is what the camera gives for a value beyond its
// range, such as exposure 5000 against a maximum of 4095.
const std::string kFailed = "BackendError(DC1394Error { code: -1 })";
const std::string kOutOfRange = "BackendError(DC1394Error { code: -16 })";

// A whole detection configuration, as the page sends it.
const std::string kConfigYaml =
    "do_update_background_model: true\n"
    "polarity: DetectDark\n"
    "alpha: 0.01\n"
    "n_sigma: 7.0\n"
    "bright_non_gaussian_cutoff: 255\n"
    "bright_non_gaussian_replacement: 5\n"
    "bg_update_interval: 100\n"
    "diff_threshold: 30\n"
    "threshold_fraction: 0.5\n"
    "use_cmp: true\n"
    "max_num_points: 3\n"
    "feature_window_size: 30\n"
    "clear_fraction: 0.3\n"
    "despeckle_threshold: 5\n"
    "valid_region:\n"
    "  Circle:\n"
    "    center_x: 320\n"
    "    center_y: -240\n"
    "    radius: 100\n";
// The same as the message shows it.
const std::string kConfigJson =
    "{\"do_update_background_model\":true,\"polarity\":\"DetectDark\",\"alpha\":0.01,"
    "\"n_sigma\":7.0,\"bright_non_gaussian_cutoff\":255,\"bright_non_gaussian_replacement\":5,"
    "\"bg_update_interval\":100,\"diff_threshold\":30,\"threshold_fraction\":0.5,"
    "\"use_cmp\":true,\"max_num_points\":3,\"feature_window_size\":30,\"clear_fraction\":0.3,"
    "\"despeckle_threshold\":5,"
    "\"valid_region\":{\"Circle\":{\"center_x\":320,\"center_y\":-240,\"radius\":100}}}";

// A name of n letters 'a'; with the cases below, "/data/movies/" plus 240 letters is still
// recorded while "m/" plus 241 letters is refused, so the length of the last path part decides.
std::string long_name(std::size_t n) { return std::string(n, 'a'); }

// Each row runs once through LogStateAndMessages, named by its first field, so names must be
// unique and usable as test names.
const Case kCases[] = {
    // Camera settings: the state follows the camera, only when it accepts.
    {"ExposureTime", {}, {}, cmd::SetExposureTime{1000},
     {handling("SetExposureTime(1000.0)")},
     [](StoreType& s) { s.exposure_time.current = 1000; }, {},
     [](dax::Camera& c) { EXPECT_EQ(c.exposure_time().value(), 1000.0); }},
    {"ExposureTimeOutOfRange", {}, {}, cmd::SetExposureTime{5000},
     {handling("SetExposureTime(5000.0)"), "error setting exposure_time: " + kOutOfRange}, {}, {},
     [](dax::Camera& c) { EXPECT_EQ(c.exposure_time().value(), 500.0); }},
    {"Gain", {}, {}, cmd::SetGain{200},
     {handling("SetGain(200.0)")}, [](StoreType& s) { s.gain.current = 200; }, {},
     [](dax::Camera& c) { EXPECT_EQ(c.gain().value(), 200.0); }},
    {"GainRefused", {{"ORLUND_SIM_FAIL", "dc1394_feature_set_value=-1"}}, {}, cmd::SetGain{200},
     {handling("SetGain(200.0)"), "error setting gain: " + kFailed}, {}, {},
     [](dax::Camera& c) { EXPECT_EQ(c.gain().value(), 100.0); }},
    {"GainNegative", {}, {}, cmd::SetGain{-1},
     {handling("SetGain(-1.0)"),
      "error setting gain: BackendError(ValueOutOfRange(\"feature value -1 is not within 0 to "
      "4294967295\"))"},
     {}, {}},
    {"GainNotANumber", {}, {}, cmd::SetGain{std::nan("")},
     {handling("SetGain(NaN)"),
      "error setting gain: BackendError(ValueOutOfRange(\"feature value nan is not within 0 to "
      "4294967295\"))"},
     {}, {}, [](dax::Camera& c) { EXPECT_EQ(c.gain().value(), 100.0); }},
    {"GainToItsValue", {}, {}, cmd::SetGain{100}, {handling("SetGain(100.0)")}, {}, {}},
    {"ExposureAutoOnce", {}, {}, cmd::SetExposureAuto{AutoMode::Once},
     {handling("SetExposureAuto(Once)")}, [](StoreType& s) { s.exposure_auto = AutoMode::Once; },
     {}, [](dax::Camera& c) { EXPECT_EQ(c.exposure_auto().value(), AutoMode::Once); }},
    {"ExposureAutoRefused", {{"ORLUND_SIM_FAIL", "dc1394_feature_set_mode=-1"}}, {},
     cmd::SetExposureAuto{AutoMode::Continuous},
     {handling("SetExposureAuto(Continuous)"), "error setting exposure_auto: " + kFailed}, {}, {}},
    {"ExposureAutoNotReadBack", {{"ORLUND_SIM_FAIL", "dc1394_feature_get_mode=-1"}}, {},
     cmd::SetExposureAuto{AutoMode::Continuous},
     {handling("SetExposureAuto(Continuous)"),
      "error after setting exposure_auto, error getting: " + kFailed},
     [](StoreType& s) { s.exposure_auto = AutoMode::Continuous; }, {}},
    {"GainAutoContinuous", {}, {}, cmd::SetGainAuto{AutoMode::Continuous},
     {handling("SetGainAuto(Continuous)")},
     [](StoreType& s) { s.gain_auto = AutoMode::Continuous; }, {},
     [](dax::Camera& c) { EXPECT_EQ(c.gain_auto().value(), AutoMode::Continuous); }},
    {"GainAutoRefused", {{"ORLUND_SIM_FAIL", "dc1394_feature_set_mode=-1"}}, {},
     cmd::SetGainAuto{AutoMode::Once},
     {handling("SetGainAuto(Once)"), "error setting gain_auto: " + kFailed}, {}, {}},
    {"GainAutoNotReadBack", {{"ORLUND_SIM_FAIL", "dc1394_feature_get_mode=-1"}}, {},
     cmd::SetGainAuto{AutoMode::Once},
     {handling("SetGainAuto(Once)"), "error after setting gain_auto, error getting: " + kFailed},
     [](StoreType& s) { s.gain_auto = AutoMode::Once; }, {}},
    // The trigger setters are refused by the camera.
    {"TriggerMode", {}, {}, cmd::SetTriggerMode{TriggerMode::On},
     {handling("SetTriggerMode(On)"),
      "error setting trigger_mode: DAXError(\"not yet implemented\")"},
     {}, {}},
    {"TriggerSelector", {}, {}, cmd::SetTriggerSelector{TriggerSelector::FrameBurstStart},
     {handling("SetTriggerSelector(FrameBurstStart)"),
      "error setting trigger_selector: DAXError(\"not yet implemented\")"},
     {}, {}},

    // Recording.
    {"RecordingStarts", {}, {cmd::SetFormatStr{"take1.zmv"}}, cmd::SetIsRecording{true},
     {handling("SetIsRecording(true)"), "info changed recording value: do_recording=true"},
     [](StoreType& s) { s.is_recording = true; }, {"StartZMV(\"take1.zmv\", Fps20)"}},
    {"RecordingStartsTwice", {}, {cmd::SetFormatStr{"take1.zmv"}, cmd::SetIsRecording{true}},
     cmd::SetIsRecording{true}, {handling("SetIsRecording(true)")}, {}, {}},
    {"RecordingStops", {}, {cmd::SetIsRecording{true}}, cmd::SetIsRecording{false},
     {handling("SetIsRecording(false)"), "info changed recording value: do_recording=false"},
     [](StoreType& s) { s.is_recording = false; }, {"StopZMV"}},
    {"RecordingStopsWhenNotRecording", {}, {}, cmd::SetIsRecording{false},
     {handling("SetIsRecording(false)")}, {}, {}},
    {"RecordingRateOfState", {}, {cmd::SetFormatStr{"t.zmv"}, cmd::SetRecordingFps{RecordingFrameRate::Fps5}},
     cmd::SetIsRecording{true},
     {handling("SetIsRecording(true)"), "info changed recording value: do_recording=true"},
     [](StoreType& s) { s.is_recording = true; }, {"StartZMV(\"t.zmv\", Fps5)"}},
    {"RecordingIntoFolderOfCommandLine", {}, {}, cmd::SetIsRecording{true},
     {handling("SetIsRecording(true)"), "info changed recording value: do_recording=true"},
     [](StoreType& s) { s.is_recording = true; },
     {"StartZMV(\"/data/movies/" + long_name(240) + "\", Fps20)"}, {},
     [](StoreType& s) { s.format_str = "/data/movies/" + long_name(240); }},
    // Templates of the command line that give no usable file name.
    {"TemplateGivesNothing", {}, {}, cmd::SetIsRecording{true},
     {handling("SetIsRecording(true)"), "error not recording: template \"\" gives no usable file name"},
     {}, {}, {}, [](StoreType& s) { s.format_str = ""; }},
    {"TemplateTooLongForBuffer", {}, {}, cmd::SetIsRecording{true},
     {handling("SetIsRecording(true)"),
      "error not recording: template \"" + std::string(5000, 'b') + "\" gives no usable file name"},
     {}, {}, {}, [](StoreType& s) { s.format_str = std::string(5000, 'b'); }},
    {"TemplateFileNameTooLong", {}, {}, cmd::SetIsRecording{true},
     {handling("SetIsRecording(true)"),
      "error not recording: template \"m/" + long_name(241) + "\" gives no usable file name"},
     {}, {}, {}, [](StoreType& s) { s.format_str = "m/" + long_name(241); }},
    {"TemplateNamesFolder", {}, {}, cmd::SetIsRecording{true},
     {handling("SetIsRecording(true)"),
      "error not recording: template \"movies/\" gives no usable file name"},
     {}, {}, {}, [](StoreType& s) { s.format_str = "movies/"; }},
    {"TemplateNamesParent", {}, {}, cmd::SetIsRecording{true},
     {handling("SetIsRecording(true)"),
      "error not recording: template \"movies/..\" gives no usable file name"},
     {}, {}, {}, [](StoreType& s) { s.format_str = "movies/.."; }},

    // Detection, saving and configuration: the message goes even when the
    // state does not change.
    {"TrackingOn", {}, {}, cmd::CamArgSetIsTracking{true}, {handling("CamArgSetIsTracking(true)")},
     [](StoreType& s) { s.is_doing_object_detection = true; }, {"SetTracking(true)"}},
    {"TrackingOffWhenOff", {}, {}, cmd::CamArgSetIsTracking{false},
     {handling("CamArgSetIsTracking(false)")}, {}, {"SetTracking(false)"}},
    {"SavingOn", {}, {}, cmd::SetIsSavingTracking{true}, {handling("SetIsSavingTracking(true)")},
     [](StoreType& s) { s.is_saving_tracking = true; }, {"SetIsSavingTracking(true)"}},
    {"SavingOnWhenOn", {}, {cmd::SetIsSavingTracking{true}}, cmd::SetIsSavingTracking{true},
     {handling("SetIsSavingTracking(true)")}, {}, {"SetIsSavingTracking(true)"}},
    {"ExpConfig", {}, {}, cmd::CamArgSetExpConfig{kConfigYaml},
     {handling("CamArgSetExpConfig(" + shared_types::debug_quoted(kConfigYaml) + ")")},
     [](StoreType& s) {
       // Only these three fields are changed, so the rest of kConfigYaml must equal the state's
       // default configuration, or the expected state's JSON would differ from the actual state's.
       s.im_pt_detect_cfg.polarity = shared_types::ContrastPolarity::DetectDark;
       s.im_pt_detect_cfg.max_num_points = 3;
       s.im_pt_detect_cfg.valid_region = shared_types::Shape::circle({320, -240, 100});
     },
     {"SetExpConfig(" + kConfigJson + ")"}},
    {"ExpConfigUnchanged", {}, {cmd::CamArgSetExpConfig{kConfigYaml}}, cmd::CamArgSetExpConfig{kConfigYaml},
     {handling("CamArgSetExpConfig(" + shared_types::debug_quoted(kConfigYaml) + ")")}, {},
     {"SetExpConfig(" + kConfigJson + ")"}},
    {"ExpConfigInvalid", {}, {}, cmd::CamArgSetExpConfig{"max_num_points: many"},
     {handling("CamArgSetExpConfig(\"max_num_points: many\")"),
      "error ignoring config with parse error: YamlError(\"max_num_points: invalid type: string "
      "\\\"many\\\", expected u16 at line 1 column 17\")"},
     {}, {}},
    {"ExpConfigIncomplete", {}, {}, cmd::CamArgSetExpConfig{"max_num_points: 3"},
     {handling("CamArgSetExpConfig(\"max_num_points: 3\")"),
      "error ignoring config with parse error: YamlError(\"missing field "
      "`do_update_background_model` at line 1 column 1\")"},
     {}, {}},
    {"KalmanTrackingConfig", {}, {}, cmd::CamArgSetKalmanTrackingConfig{"x: 1"},
     {handling("CamArgSetKalmanTrackingConfig(\"x: 1\")")}, {}, {}},
    {"KalmanLedSecondStage", {}, {},
     cmd::CamArgSetKalmanLedSecondStage{shared_types::LEDSecondStageState::UsingSecondStageRadius},
     {handling("CamArgSetKalmanLedSecondStage(UsingSecondStageRadius)")}, {}, {}},
    {"RecordingFps", {}, {}, cmd::SetRecordingFps{RecordingFrameRate::Maximum},
     {handling("SetRecordingFps(Maximum)")},
     [](StoreType& s) { s.recording_framerate = RecordingFrameRate::Maximum; }, {}},
    {"DoQuit", {}, {}, cmd::DoQuit{}, {handling("DoQuit")},
     [](StoreType& s) { s.do_quit = true; }, {}},

    // Templates from a browser.
    {"FormatStr", {}, {}, cmd::SetFormatStr{"run_%F_%T_%y%j_%s%%.zmv"},
     {handling("SetFormatStr(\"run_%F_%T_%y%j_%s%%.zmv\")")},
     [](StoreType& s) { s.format_str = "run_%F_%T_%y%j_%s%%.zmv"; }, {}},
    {"FormatStrUnchanged", {}, {}, cmd::SetFormatStr{"movie%Y%m%d_%H%M%S.zmv"},
     {handling("SetFormatStr(\"movie%Y%m%d_%H%M%S.zmv\")")}, {}, {}},
};

// A browser's template that is refused, and why.
struct Refusal {
  // Test name; also used by PrintTo.
  std::string name;
  // The template sent with SetFormatStr, raw.
  std::string format_str;
  std::string debug;  // how the template shows in the log
  // The explanation expected after the colon in the error line.
  std::string reason;
};

// Each row runs once through LeavesTheTemplate; the Nul row builds its string with an explicit
// length of 6, because a plain literal would end at the NUL byte.
const Refusal kRefusals[] = {
    {"Empty", "", "\"\"", "it is empty"},
    {"Dot", ".", "\".\"", "it names a directory"},
    {"DotDot", "..", "\"..\"", "it names a directory"},
    {"Slash", "movies/m.zmv", "\"movies/m.zmv\"", "it holds \"/\""},
    {"Absolute", "/etc/passwd", "\"/etc/passwd\"", "it holds \"/\""},
    {"Parent", "../m.zmv", "\"../m.zmv\"", "it holds \"/\""},
    {"LineFeed", "m\n.zmv", "\"m\\n.zmv\"", "it holds a control character"},
    {"Escape", "m\x1b[2J.zmv", "\"m\\u{1b}[2J.zmv\"", "it holds a control character"},
    {"Delete", "m\x7f.zmv", "\"m\\u{7f}.zmv\"", "it holds a control character"},
    {"Nul", std::string("m\0.zmv", 6), "\"m\\u{0}.zmv\"", "it holds a control character"},
    {"UnknownConversion", "m%Q.zmv", "\"m%Q.zmv\"", "the conversion \"%Q\" is not allowed"},
    {"NameOfDay", "m%A.zmv", "\"m%A.zmv\"", "the conversion \"%A\" is not allowed"},
    {"Flag", "m%-d.zmv", "\"m%-d.zmv\"", "the conversion \"%-\" is not allowed"},
    {"Modifier", "m%Ey.zmv", "\"m%Ey.zmv\"", "the conversion \"%E\" is not allowed"},
    {"NonAscii", "m%\u00e9.zmv", "\"m%\u00e9.zmv\"", "the conversion \"%\u00e9\" is not allowed"},
    {"LoneAtEnd", "movie%", "\"movie%\"", "it ends with a lone \"%\""},
    {"EscapedThenLone", "m%%%", "\"m%%%\"", "it ends with a lone \"%\""},
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// Captures the "orlund" logger at trace level as level-and-message lines, matching the "info ..."
// and "error ..." texts the cases expect.
class CommandTable : public ::testing::TestWithParam<Case> {
 protected:
  testkit::LogCapture log_{"orlund", spdlog::level::trace, testkit::kLevelAndMessage};
};

// Sets up, replays `before`, clears everything it caused, then checks log, listener pair, state,
// messages and camera for the one command.
TEST_P(CommandTable, LogStateAndMessages) {
  const Case& c = GetParam();
  Commands commands(c.sim, c.start);
  for (const auto& b : c.before) commands.handle(b);
  // Discarding the log, pairs and messages here keeps the setup commands' effects out of the
  // comparisons below.
  log_.take();
  commands.pairs();
  commands.msgs();

  // The reference state: the expected state is this plus the case's change, and it must also be
  // the first half of the listener's pair.
  StoreType before = commands.state();
  commands.handle(c.command);

  EXPECT_EQ(log_.take(), c.log);
  StoreType expected = before;
  if (c.change) c.change(expected);
  auto pairs = commands.pairs();
  // A case with a change expects exactly one pair, from `before` to `expected`; a case without one
  // expects no pair at all, even when the command succeeded, as GainToItsValue does.
  if (c.change) {
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(json(pairs[0].first), json(before));
    EXPECT_EQ(json(pairs[0].second), json(expected));
  } else {
    EXPECT_EQ(pairs.size(), 0u);
  }
  // Checked even when no pair came, so a change made without notifying the listener still fails
  // here.
  EXPECT_EQ(json(commands.state()), json(expected));
  EXPECT_EQ(commands.msgs(), c.msgs);
  if (c.camera) c.camera(commands.camera());
}

// Test names come from the case names instead of indices.
INSTANTIATE_TEST_SUITE_P(Commands, CommandTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

class RefusedTemplate : public ::testing::TestWithParam<Refusal> {
 protected:
  testkit::LogCapture log_{"orlund", spdlog::level::trace, testkit::kLevelAndMessage};
};

// The state keeps its template, and recording still uses it.
TEST_P(RefusedTemplate, LeavesTheTemplate) {
  const Refusal& r = GetParam();
  // A start template other than the default, so a refused template that overwrote it would show in
  // the state check.
  Commands commands({}, [](StoreType& s) { s.format_str = "kept.zmv"; });
  commands.handle(cmd::SetFormatStr{r.format_str});
  EXPECT_EQ(log_.take(), (Lines{handling("SetFormatStr(" + r.debug + ")"),
                                "error ignoring SetFormatStr " + r.debug + ": " + r.reason}));
  EXPECT_EQ(commands.pairs().size(), 0u);
  EXPECT_EQ(commands.state().format_str, "kept.zmv");
  // Recording after the refusal proves the kept template is the one in use, not only the one
  // shown.
  commands.handle(cmd::SetIsRecording{true});
  EXPECT_EQ(commands.msgs(), Lines{"StartZMV(\"kept.zmv\", Fps20)"});
}

INSTANTIATE_TEST_SUITE_P(Commands, RefusedTemplate, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return info.param.name; });

// Formats `when` as local time; strftime returns 0 when the text does not fit the 256-byte buffer,
// which gives an empty string.
std::string local_time_name(const char* format, std::time_t when) {
  std::tm tm{};
  ::localtime_r(&when, &tm);
  char buffer[256];
  return std::string(buffer, std::strftime(buffer, sizeof buffer, format, &tm));
}

// The default template names the movie after the local time at the start.
TEST(CameraCommands, MovieNamedByLocalTime) {
  // The seconds read before and after handling bracket the moment the name was made: with first
  // 100 and last 101 both seconds' names are allowed, so crossing a second boundary during
  // handling still passes.
  Commands commands({});
  std::time_t first = std::time(nullptr);
  commands.handle(cmd::SetIsRecording{true});
  std::time_t last = std::time(nullptr);
  auto msgs = commands.msgs();
  ASSERT_EQ(msgs.size(), 1u);
  Lines allowed;
  for (std::time_t t = first; t <= last; ++t)
    allowed.push_back("StartZMV(\"" + local_time_name("movie%Y%m%d_%H%M%S.zmv", t) + "\", Fps20)");
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), msgs[0]), allowed.end()) << msgs[0];
}

// Without the frame-processing thread, a command that must tell it is fatal.
TEST(CameraCommands, ClosedQueueIsFatal) {
  struct Fatal {
    std::vector<CamArg> before;
    CamArg command;
    std::string text;
  };
  // One row for each command that must send a message; the StopZMV row starts recording first,
  // because stopping when not recording sends nothing.
  const Fatal cases[] = {
      {{}, cmd::SetIsRecording{true}, "send StartZMV"},
      {{cmd::SetIsRecording{true}}, cmd::SetIsRecording{false}, "send StopZMV"},
      {{}, cmd::CamArgSetIsTracking{true}, "send SetTracking"},
      {{}, cmd::SetIsSavingTracking{false}, "send SetIsSavingTracking"},
      {{}, cmd::CamArgSetExpConfig{kConfigYaml}, "send SetExpConfig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Commands commands({});
    for (const auto& b : c.before) commands.handle(b);
    // Closing the receiving end makes the handler's next send fail.
    commands.msg_queue().close();
    // Taken after `before` has run and its pairs have been drained, so only the fatal command's
    // effects can differ.
    const std::string before = json(commands.state());
    commands.pairs();
    // The handler must throw FatalError carrying the text; returning normally is a failure.
    try {
      commands.handle(c.command);
      ADD_FAILURE() << "not fatal";
    } catch (const errors::FatalError& e) {
      EXPECT_EQ(e.message(), c.text);
    }
    // The state mutex is free again, and the state as it was.
    {
      // try_lock, not lock: a mutex left held after the throw fails the check instead of hanging
      // the test.
      std::unique_lock lock(commands.store()->mutex, std::try_to_lock);
      EXPECT_TRUE(lock.owns_lock());
    }
    // The state and the listener show nothing, so the state change is not kept when the send
    // fails.
    EXPECT_EQ(json(commands.state()), before);
    EXPECT_EQ(commands.pairs().size(), 0u);
  }
}

// While the queue is full, a command waits for room holding the state mutex,
// its message and state change one step; the frame-processing thread, which
// only tries that mutex, carries on and takes a message, and the command then
// completes.
TEST(CameraCommands, FullQueueWaitsHoldingTheStateMutexUntilRoomIsMade) {
  // Capacity 1, so a single queued message fills the channel.
  Commands commands({}, {}, 1);
  // Switching saving on from off sends a message, which fills the queue.
  commands.handle(cmd::SetIsSavingTracking{true});  // fills the queue

  std::atomic<bool> handled = false;
  // This command must send too, so it blocks on the full queue inside the handler.
  std::thread handler([&] {
    commands.handle(cmd::CamArgSetIsTracking{true});
    handled = true;
  });

  bool mutex_held = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls until try_lock fails, meaning the blocked handler holds the state mutex; `lock = {}`
  // releases any lock just taken before sleeping, so this loop never keeps the handler from taking
  // the mutex; gives up after 30 seconds.
  while (!mutex_held && std::chrono::steady_clock::now() < deadline) {
    std::unique_lock lock(commands.store()->mutex, std::try_to_lock);
    mutex_held = !lock.owns_lock();
    lock = {};
    if (!mutex_held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(mutex_held);
  // Still false: the handler is blocked waiting for room.
  EXPECT_FALSE(handled);

  // Receiving the first message frees the one slot, so the handler's send completes and the thread
  // can be joined.
  EXPECT_EQ(testing::msg_text(commands.msg_queue().recv().value()), "SetIsSavingTracking(true)");
  handler.join();
  // The messages arrive in sending order, and the state change shows after the send has gone
  // through.
  EXPECT_EQ(testing::msg_text(commands.msg_queue().recv().value()), "SetTracking(true)");
  EXPECT_TRUE(commands.state().is_doing_object_detection);
}

// The task takes the queued commands in order and ends with their senders.
TEST(CameraCommands, TaskHandlesQueuedCommandsInOrder) {
  // Captures the log to check that the task handled the queued commands in order.
  testkit::LogCapture log("orlund", spdlog::level::trace, testkit::kLevelAndMessage);
  Commands commands({});
  auto [tx, rx] = runtime::unbounded_channel<CamArg>(commands.loop());
  // All four commands are queued before the loop runs, so the task finds them waiting.
  for (CamArg c : {CamArg(cmd::SetGain{300}), CamArg(cmd::SetGain{301}),
                   CamArg(cmd::CamArgSetIsTracking{true}), CamArg(cmd::DoQuit{})})
    ASSERT_TRUE(tx.send(c));
  {
    // Moving the sender into this block's local destroys it at the closing brace, leaving the
    // channel with no senders.
    auto gone = std::move(tx);
  }
  bool ended = false;
  // The coroutine stops the loop once the task returns, otherwise run() below would not return.
  runtime::spawn(commands.loop(), [&]() -> runtime::Task<void> {
    co_await camera_command_task(std::move(rx), commands.ctx());
    ended = true;
    commands.event_loop().stop();
  });
  // Blocks, handling the spawned task on this thread until stop() is called.
  commands.event_loop().run();
  EXPECT_TRUE(ended);
  EXPECT_EQ(log.take(), (Lines{handling("SetGain(300.0)"), handling("SetGain(301.0)"),
                               handling("CamArgSetIsTracking(true)"), handling("DoQuit")}));
  // 301, not 300: the later of the two gains won, as the order requires.
  EXPECT_EQ(commands.camera().gain().value(), 301.0);
  // Of the four commands only tracking sends a message.
  EXPECT_EQ(commands.msgs(), Lines{"SetTracking(true)"});
  StoreType s = commands.state();
  EXPECT_EQ(s.gain.current, 301.0);
  EXPECT_TRUE(s.do_quit);
}

}  // namespace
}  // namespace orlund
