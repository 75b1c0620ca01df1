#pragma once
// Everything the tracker uses from the image primitives.

#include "pixlane/error.hpp"
#include "pixlane/image.hpp"
#include "pixlane/init.hpp"
#include "pixlane/moments.hpp"
#include "pixlane/ops.hpp"
