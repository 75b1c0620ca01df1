#pragma once
// What libdc1394's feature modes and the trigger's power switch mean to the
// camera interface, and the trigger settings this backend reports.

#include <dc1394/dc1394.h>

#include <cstdint>

#include "dax/dax_error.hpp"
#include "shared_types/enums.hpp"

namespace dax_dc1394 {

// 736 (manual) is Off, 737 (auto) Continuous, 738 (one-push auto) Once; any
// other number is a BackendError carrying InvalidEnum.
dax::DaxResult<shared_types::AutoMode> auto_mode_of_feature_mode(std::uint32_t mode);
// The inverse: Off 736, Once 738, Continuous 737.
dc1394feature_mode_t feature_mode_of_auto_mode(shared_types::AutoMode mode);

// Power 0 is Off, 1 On; any other number is a BackendError carrying
// InvalidEnum.
dax::DaxResult<shared_types::TriggerMode> trigger_mode_of_power(std::uint32_t power);

// The trigger selector of every camera: the backend offers no way to change
// it, and a triggered IIDC camera starts one frame per trigger.
inline constexpr shared_types::TriggerSelector trigger_selector_of_every_camera =
    shared_types::TriggerSelector::FrameStart;

}  // namespace dax_dc1394
