// The module and the camera's settings against the stand-in library: which
// cameras are opened and how, their names, the release order, and the
// operations that map onto the binding.

#include "sim/sim_fixture.hpp"

namespace dax_dc1394::testing {
namespace {

using shared_types::AutoMode;
using shared_types::PixelFormat;

// Every other test here depends on SimEnv's library being the one loaded, so this check fails
// first and plainly if it is not.
TEST(StandIn, IsLoaded) { ASSERT_TRUE(dc1394_sim::SimEnv::stand_in_loaded()); }

class Module : public SimTest {};

TEST_F(Module, NoCameraOnTheBus) {
  // With no cameras the module is still created and logs the count, and any name, even an empty
  // one, fails with CameraNewFailed.
  open({{"ORLUND_SIM_CAMERAS", "0"}});
  EXPECT_EQ(log_.lines(), Lines{"info 0 cameras found"});
  EXPECT_EQ(module_->name(), "dc1394");
  auto infos = module_->camera_infos();
  ASSERT_TRUE(infos);
  EXPECT_TRUE(infos->empty());
  for (const char* name : {"", "Orlund Sim-582164335728525313"})
    EXPECT_EQ(error_text(module_->camera(name)), "BackendError(CameraNewFailed)");
}

TEST_F(Module, OpensEveryCameraInFormat7WithItsFullRegionAndNamesThem) {
  open({{"ORLUND_SIM_CAMERAS", "2"},
        {"ORLUND_SIM_CAM0_GUID", "11"},
        {"ORLUND_SIM_CAM1_GUID", "0x16"},
        {"ORLUND_SIM_CAM1_UNIT", "3"},
        {"ORLUND_SIM_CAM1_VENDOR", "Other Vendor"},
        {"ORLUND_SIM_CAM1_MODEL", "M2"},
        {"ORLUND_SIM_CAM1_WIDTH", "1280"},
        {"ORLUND_SIM_CAM1_HEIGHT", "1024"},
        {"ORLUND_SIM_CAM1_MODE", "69"}});
  // The log gives the count, then one indented id per camera; the GUID given as "0x16" is read as
  // hexadecimal and appears as 22.
  EXPECT_EQ(log_.lines(), (Lines{"info 2 cameras found", "info   dc1394camera_id_t { unit: 0, guid: 11 }",
                                 "info   dc1394camera_id_t { unit: 3, guid: 22 }"}));
  // Each camera, in bus order, is put in mode 88 whatever its configured mode (camera 1 was set to
  // 69) and given a region at 0,0 of its full size with coding 352 and packet size 4096. The
  // "dc1394_camera_free" prefix also matches dc1394_camera_free_list, so this shows that creation
  // frees only the list and no camera.
  EXPECT_EQ(starting_with(env().calls(), {"dc1394_video_set_mode", "dc1394_format7_set_roi", "dc1394_camera_free"}),
            (Lines{"dc1394_video_set_mode cam0 mode=88 = 0",
                   "dc1394_format7_set_roi cam0 mode=88 coding=352 packet_size=4096 left=0 top=0 width=640 height=480 = 0",
                   "dc1394_video_set_mode cam1 mode=88 = 0",
                   "dc1394_format7_set_roi cam1 mode=88 coding=352 packet_size=4096 left=0 top=0 width=1280 height=1024 = 0",
                   "dc1394_camera_free_list"}));

  auto infos = module_->camera_infos();
  ASSERT_TRUE(infos);
  ASSERT_EQ(infos->size(), 2u);
  // Expected name, serial, model and vendor; the serial is the GUID in decimal, and camera 0 has
  // the default model and vendor.
  const std::vector<std::array<std::string, 4>> expected = {
      {"Orlund Sim-11", "11", "Spot Camera 0", "Orlund Sim"},
      {"Other Vendor-22", "22", "M2", "Other Vendor"},
  };
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& info = (*infos)[i];
    EXPECT_EQ((std::array<std::string, 4>{std::string(info.name()), std::string(info.serial()),
                                           std::string(info.model()), std::string(info.vendor())}),
              expected[i]);
    // Opening by the name from camera_infos gives a camera that reports the same four strings.
    auto cam = module_->camera(info.name());
    ASSERT_TRUE(cam);
    EXPECT_EQ((std::array<std::string, 4>{std::string((*cam)->name()), std::string((*cam)->serial()),
                                           std::string((*cam)->model()), std::string((*cam)->vendor())}),
              expected[i]);
  }
  auto cam1 = module_->camera("Other Vendor-22");
  ASSERT_TRUE(cam1);
  auto roi = (*cam1)->roi();
  ASSERT_TRUE(roi);
  EXPECT_EQ(*roi, (shared_types::FrameROI{0, 0, 1280, 1024}));
  // The region and the maximum size both match the configured sensor of 1280 by 1024.
  EXPECT_EQ((*cam1)->max_image_size().value(), (std::pair<std::uint32_t, std::uint32_t>{1280, 1024}));

  // Names are compared whole, byte for byte.
  for (const char* name : {"Other Vendor-022", "Other Vendor-0x16", "other vendor-22", "Other Vendor-2", "22"})
    EXPECT_EQ(error_text(module_->camera(name)), "BackendError(CameraNewFailed)") << name;

  // The camera handle is dropped and the record cleared first, so only the module's own release is
  // checked: each camera freed in bus order, then the library context last.
  cam1->reset();
  env().clear_calls();
  module_.reset();
  EXPECT_EQ(env().calls(), (Lines{"dc1394_camera_free cam0", "dc1394_camera_free cam1", "dc1394_free"}));
}

TEST_F(Module, VendorTextThatIsNotUtf8) {
  // The vendor text is given escaped in the variable; the error below shows that the vendor the
  // library reports has an invalid UTF-8 byte at index 3.
  open({{"ORLUND_SIM_CAMERAS", "2"},
        {"ORLUND_SIM_CAM0_GUID", "11"},
        {"ORLUND_SIM_CAM1_GUID", "22"},
        {"ORLUND_SIM_CAM1_VENDOR", "Bad\\xff"}});
  // One bad vendor fails the whole list, with the error in its display form.
  EXPECT_EQ(error_text(module_->camera_infos()), "BackendError(invalid utf-8 sequence of 1 bytes from index 3)");
  // Looking that camera up by its raw-byte name fails with the debug form, which carries
  // valid_up_to 3 and an error length of 1.
  auto bad = module_->camera("Bad\xff-22");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().debug(),
            "BackendError(Utf8Error(Utf8Error { valid_up_to: 3, error_len: Some(1) }))");
  // The other camera is unaffected.
  EXPECT_TRUE(module_->camera("Orlund Sim-11"));
}

TEST_F(Module, ACameraThatRefusesFormat7ReleasesWhatWasOpened) {
  for (const char* refusing : {"0", "1"}) {
    SCOPED_TRACE(refusing);
    // The previous environment is dropped before the next one is built for this pass.
    env_.reset();
    // Three cameras, where either camera 0 or camera 1 answers -7 when its mode is set.
    env_ = std::make_unique<dc1394_sim::SimEnv>(Vars{{"ORLUND_SIM_CAMERAS", "3"},
                                                     {std::string("ORLUND_SIM_CAM") + refusing + "_REFUSE_FORMAT7_0", "-7"}});
    auto m = Dc1394Module::create();
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().display(), "BackendError(DC1394Error -7)");
    // When camera 0 refuses, only it is freed; when camera 1 refuses, the already opened camera 0
    // is freed and then camera 1. In both cases the list and then the library context are freed
    // last, and create returns the -7 as a BackendError.
    Lines expected_tail = refusing == std::string("0")
                              ? Lines{"dc1394_video_set_mode cam0 mode=88 = -7", "dc1394_camera_free cam0"}
                              : Lines{"dc1394_video_set_mode cam1 mode=88 = -7", "dc1394_camera_free cam0",
                                      "dc1394_camera_free cam1"};
    expected_tail.push_back("dc1394_camera_free_list");
    expected_tail.push_back("dc1394_free");
    Lines calls = env().calls();
    ASSERT_GE(calls.size(), expected_tail.size());
    EXPECT_EQ(Lines(calls.end() - static_cast<std::ptrdiff_t>(expected_tail.size()), calls.end()), expected_tail);
    // No dc1394_camera_new call is made for GUID 582164335728525315, so creation stops at the
    // refusal.
    EXPECT_TRUE(starting_with(calls, {"dc1394_camera_new guid=582164335728525315"}).empty());
  }
}

class CameraSettings : public SimTest {
 protected:
  // Opens the module and takes the camera with the default name, then clears the call record so
  // that each test sees only its own calls; if the lookup fails it returns null after a failed
  // expectation instead of aborting.
  std::unique_ptr<Dc1394Camera> first(const Vars& vars) {
    open(vars);
    auto cam = module_->camera("Orlund Sim-582164335728525313");
    EXPECT_TRUE(cam);
    env().clear_calls();
    return cam ? std::move(*cam) : nullptr;
  }
};

// Only Continuous is accepted as an acquisition mode, both trigger setters are unimplemented and
// the selector always reads FrameStart; none of these calls reaches the library, as the empty
// record shows.
TEST_F(CameraSettings, AcquisitionModeTriggersAndSelectorNeverTouchTheCamera) {
  auto cam = first({});
  EXPECT_EQ(error_text(cam->set_acquisition_mode(dax::AcquisitionMode::Continuous)), "ok");
  EXPECT_EQ(error_text(cam->set_acquisition_mode(dax::AcquisitionMode::SingleFrame)),
            "DAXError(unsupported acquisition mode: SingleFrame)");
  EXPECT_EQ(error_text(cam->set_acquisition_mode(dax::AcquisitionMode::MultiFrame)),
            "DAXError(unsupported acquisition mode: MultiFrame)");
  EXPECT_EQ(cam->acquisition_mode().value(), dax::AcquisitionMode::Continuous);
  EXPECT_EQ(error_text(cam->set_trigger_mode(shared_types::TriggerMode::On)), "DAXError(not yet implemented)");
  EXPECT_EQ(error_text(cam->set_trigger_selector(shared_types::TriggerSelector::AcquisitionStart)),
            "DAXError(not yet implemented)");
  EXPECT_EQ(cam->trigger_selector().value(), shared_types::TriggerSelector::FrameStart);
  EXPECT_EQ(env().calls(), Lines{});
}

TEST_F(CameraSettings, FeaturesReadAndWriteRawValuesAndModes) {
  // Gain 300 reads back as a double; a shutter mode of 737 reads as Continuous, following the
  // mapping tested below.
  auto cam = first({{"ORLUND_SIM_GAIN", "300"}, {"ORLUND_SIM_SHUTTER_MODE", "737"}, {"ORLUND_SIM_TRIGGER_POWER", "1"}});
  EXPECT_EQ(cam->gain().value(), 300.0);
  EXPECT_EQ(cam->gain_range().value(), (std::pair<double, double>{0, 1023}));
  EXPECT_EQ(cam->exposure_time_range().value(), (std::pair<double, double>{1, 4095}));
  EXPECT_EQ(cam->exposure_auto().value(), AutoMode::Continuous);
  EXPECT_EQ(cam->gain_auto().value(), AutoMode::Off);
  EXPECT_EQ(cam->trigger_mode().value(), shared_types::TriggerMode::On);
  ASSERT_TRUE(cam->set_exposure_auto(AutoMode::Once));
  EXPECT_EQ(cam->exposure_auto().value(), AutoMode::Once);
  // Exposure time is cut to a whole number: 12.9 is sent as value=12 and reads back as 12.0.
  ASSERT_TRUE(cam->set_exposure_time(12.9));
  EXPECT_EQ(cam->exposure_time().value(), 12.0);
  // An out-of-range gain is passed to the library unchanged; its -16 comes back as a BackendError,
  // and the gain still reads 300.
  EXPECT_EQ(error_text(cam->set_gain(5000)), "BackendError(DC1394Error -16)");
  EXPECT_EQ(cam->gain().value(), 300.0);
  // Only the three setter calls appear: feature 423 for the exposure mode and time, feature 424
  // for the gain.
  EXPECT_EQ(starting_with(env().calls(), {"dc1394_feature_set"}),
            (Lines{"dc1394_feature_set_mode cam0 feature=423 mode=738 = 0",
                   "dc1394_feature_set_value cam0 feature=423 value=12 = 0",
                   "dc1394_feature_set_value cam0 feature=424 value=5000 = -16"}));
}

// What the camera's feature modes and trigger power mean, both ways; a number
// libdc1394 does not define is refused, not guessed.
TEST_F(CameraSettings, AutoModesAndTriggerPowerMapBothWays) {
  // Gives the mode's variant name, or the error's display text.
  auto mode_text = [](const dax::DaxResult<AutoMode>& r) {
    return r ? std::string(shared_types::variant_name(*r)) : r.error().display();
  };
  // 736, 737 and 738 read as Off, Continuous and Once for both features; 740 is refused as an
  // invalid enum rather than mapped to a nearby mode.
  for (const auto& [raw, mode] : std::vector<std::pair<std::string, std::string>>{
           {"736", "Off"}, {"737", "Continuous"}, {"738", "Once"}, {"740", "BackendError(invalid enum 740)"}}) {
    SCOPED_TRACE(raw);
    auto cam = first({{"ORLUND_SIM_SHUTTER_MODE", raw}, {"ORLUND_SIM_GAIN_MODE", raw}});
    EXPECT_EQ(mode_text(cam->exposure_auto()), mode);
    EXPECT_EQ(mode_text(cam->gain_auto()), mode);
  }
  {
    auto cam = first({});
    for (AutoMode m : {AutoMode::Off, AutoMode::Once, AutoMode::Continuous}) {
      ASSERT_TRUE(cam->set_gain_auto(m));
      ASSERT_TRUE(cam->set_exposure_auto(m));
    }
    // Writing uses the same numbers in reverse, in call order: Off 736, Once 738, Continuous 737,
    // with gain on feature 424 and exposure on feature 423.
    EXPECT_EQ(env().calls(), (Lines{"dc1394_feature_set_mode cam0 feature=424 mode=736 = 0",
                                    "dc1394_feature_set_mode cam0 feature=423 mode=736 = 0",
                                    "dc1394_feature_set_mode cam0 feature=424 mode=738 = 0",
                                    "dc1394_feature_set_mode cam0 feature=423 mode=738 = 0",
                                    "dc1394_feature_set_mode cam0 feature=424 mode=737 = 0",
                                    "dc1394_feature_set_mode cam0 feature=423 mode=737 = 0"}));
  }
  auto trigger_text = [](const dax::DaxResult<shared_types::TriggerMode>& r) {
    return r ? std::string(shared_types::variant_name(*r)) : r.error().display();
  };
  // Trigger power 0 and 1 read as Off and On; 2 is refused as an invalid enum.
  for (const auto& [raw, mode] : std::vector<std::pair<std::string, std::string>>{
           {"0", "Off"}, {"1", "On"}, {"2", "BackendError(invalid enum 2)"}}) {
    SCOPED_TRACE(raw);
    auto cam = first({{"ORLUND_SIM_TRIGGER_POWER", raw}});
    EXPECT_EQ(trigger_text(cam->trigger_mode()), mode);
  }
}

TEST_F(CameraSettings, PixelFormats) {
  struct Case {
    Vars vars;
    std::string format, possible;
  };
  // Joins the formats' debug text with single spaces, or gives the error's display text.
  auto show = [](const dax::DaxResult<std::vector<PixelFormat>>& r) {
    if (!r) return r.error().display();
    std::string s;
    for (const auto& f : *r) {
      if (!s.empty()) s += ' ';
      s += f.debug();
    }
    return s;
  };
  // pixel_format comes from the current coding and filter, and possible_pixel_formats pairs each
  // listed coding with the camera's filter, so RAW8 with GRBG gives BayerGRBG8. A MONO16 in the
  // list fails the whole list, and an unknown current coding or filter fails both calls with the
  // same error.
  const std::vector<Case> cases = {
      {{}, "MONO8", "MONO8"},
      {{{"ORLUND_SIM_CODING", "RAW8"}, {"ORLUND_SIM_CODINGS", "MONO8,RAW8"}, {"ORLUND_SIM_FILTER", "GRBG"}},
       "BayerGRBG8", "MONO8 BayerGRBG8"},
      {{{"ORLUND_SIM_CODING", "MONO16"}, {"ORLUND_SIM_CODINGS", "MONO8,MONO16"}},
       "DAXError(cannot determine endian-ness without acquiring frame for MONO16)",
       "DAXError(cannot determine endian-ness without acquiring frame for MONO16)"},
      {{{"ORLUND_SIM_CODING", "400"}}, "DAXError(unimplemented conversion for coding 400)",
       "DAXError(unimplemented conversion for coding 400)"},
      {{{"ORLUND_SIM_CODING", "RAW8"}, {"ORLUND_SIM_FILTER", "600"}}, "DAXError(unimplemented conversion for filter 600)",
       "DAXError(unimplemented conversion for filter 600)"},
  };
  for (const auto& c : cases) {
    auto cam = first(c.vars);
    auto format = cam->pixel_format();
    EXPECT_EQ(format ? format->debug() : format.error().display(), c.format);
    EXPECT_EQ(show(cam->possible_pixel_formats()), c.possible);
    // The camera and environment are torn down after each case, so the next first() builds a new
    // module.
    cam.reset();
    TearDown();
  }
}

TEST_F(CameraSettings, SetPixelFormatChecksTheCamerasFilter) {
  auto cam = first({{"ORLUND_SIM_CODINGS", "MONO8,RAW8"}, {"ORLUND_SIM_FILTER", "RGGB"}});
  // A Bayer format is accepted only when it matches the camera's filter, so BayerGRBG8 is refused
  // on an RGGB camera and the message gives that filter as 512; MONO16 is refused as
  // unimplemented.
  EXPECT_EQ(error_text(cam->set_pixel_format(PixelFormat::BayerGRBG8)), "DAXError(unexpected filter 512)");
  EXPECT_EQ(error_text(cam->set_pixel_format(PixelFormat::MONO16(shared_types::Endianness::Big))),
            "DAXError(not yet implemented)");
  EXPECT_EQ(error_text(cam->set_pixel_format(PixelFormat::BayerRGGB8)), "ok");
  EXPECT_EQ(cam->pixel_format()->debug(), "BayerRGGB8");
  EXPECT_EQ(error_text(cam->set_pixel_format(PixelFormat::MONO8)), "ok");
  // Only the two accepted formats reach the library: BayerRGGB8 writes coding 361 and MONO8 writes
  // coding 352, both in mode 88.
  EXPECT_EQ(starting_with(env().calls(), {"dc1394_format7_set_color_coding"}),
            (Lines{"dc1394_format7_set_color_coding cam0 mode=88 coding=361 = 0",
                   "dc1394_format7_set_color_coding cam0 mode=88 coding=352 = 0"}));
}

TEST_F(CameraSettings, StartStopAndReleaseLogCapture) {
  auto cam = first({});
  ASSERT_TRUE(cam->acquisition_start());
  ASSERT_TRUE(cam->acquisition_stop());
  // Start sets up capture with 20 buffers and flags 4 and turns transmission on; stop only turns
  // transmission off, so the second start fails with -11.
  EXPECT_EQ(error_text(cam->acquisition_start()), "BackendError(DC1394Error -11)");
  EXPECT_EQ(starting_with(env().calls(), {"dc1394_capture_setup", "dc1394_video_set_transmission"}),
            (Lines{"dc1394_capture_setup cam0 buffers=20 flags=4 = 0", "dc1394_video_set_transmission cam0 on=1 = 0",
                   "dc1394_video_set_transmission cam0 on=0 = 0",
                   // The capture set-up stays in place, so the library refuses a second one.
                   "dc1394_capture_setup cam0 buffers=20 flags=4 = -11"}));
  log_.clear();
  cam.reset();
  // After a stop, releasing the camera logs nothing.
  EXPECT_EQ(log_.lines(), Lines{});

  // Released while capturing: transmission stops once.
  cam = first({});
  ASSERT_TRUE(cam->acquisition_start());
  log_.clear();
  cam.reset();
  // Released while still capturing, the camera stops transmission and logs it once.
  EXPECT_EQ(log_.lines(), Lines{"info       stopped capture"});
}

TEST_F(CameraSettings, AFailedStopOnReleaseIsOnlyAWarning) {
  // "-1@2" fails the second transmission call: the first is the start, the second is the stop made
  // on release.
  auto cam = first({{"ORLUND_SIM_FAIL", "dc1394_video_set_transmission=-1@2"}});
  ASSERT_TRUE(cam->acquisition_start());
  EXPECT_EQ(log_.lines().back(), "info       started capture (mode: 88)");
  log_.clear();
  cam.reset();
  // A failed stop on release does not fail the release; it is logged as a single warning carrying
  // the error.
  EXPECT_EQ(log_.lines(), Lines{"warning Error while stopping camera in drop(): BackendError(DC1394Error -1)"});
}

}  // namespace
}  // namespace dax_dc1394::testing
