/*
 * Translates between libdc1394's feature-mode and power codes and the camera interface's AutoMode
 * and TriggerMode. Unknown codes coming from the camera become BackendErrors carrying InvalidEnum,
 * while the outward mapping always yields a code.
 */
#include "feature_modes.hpp"

#include "backend.hpp"

namespace dax_dc1394 {

using shared_types::AutoMode;
using shared_types::TriggerMode;

dax::DaxResult<AutoMode> auto_mode_of_feature_mode(std::uint32_t mode) {
  switch (mode) {
    case DC1394_FEATURE_MODE_MANUAL: return AutoMode::Off;
    case DC1394_FEATURE_MODE_AUTO: return AutoMode::Continuous;
    case DC1394_FEATURE_MODE_ONE_PUSH_AUTO: return AutoMode::Once;
    // A mode the camera reports outside the three known ones fails rather than being guessed as a
    // setting.
    default: return errors::fail(backend(dc1394::Dc1394Error::invalid_enum(mode)));
  }
}

dc1394feature_mode_t feature_mode_of_auto_mode(AutoMode mode) {
  switch (mode) {
    case AutoMode::Off: return DC1394_FEATURE_MODE_MANUAL;
    case AutoMode::Once: return DC1394_FEATURE_MODE_ONE_PUSH_AUTO;
    case AutoMode::Continuous: return DC1394_FEATURE_MODE_AUTO;
  }
  // A closed enum; no other value can be made through its decoders.
  return DC1394_FEATURE_MODE_MANUAL;
}

dax::DaxResult<TriggerMode> trigger_mode_of_power(std::uint32_t power) {
  switch (power) {
    case DC1394_OFF: return TriggerMode::Off;
    case DC1394_ON: return TriggerMode::On;
    default: return errors::fail(backend(dc1394::Dc1394Error::invalid_enum(power)));
  }
}

}  // namespace dax_dc1394
