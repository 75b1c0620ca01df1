#pragma once
// The "framewire" event: one frame for one browser, as a JPEG data URL with
// the points found in it, written as one compact JSON object whose keys
// come in this order:
//
//   {"firehose_frame_data_url":"data:image/jpeg;base64,...",
//    "found_points":[[12,40]],"valid_display":"Everything","fno":7,
//    "ts_rfc3339":"2024-05-06T07:08:09.123+00:00","ck":0,"name":null}
//
// valid_display is "Everything", {"Circle":{"center_x":..,"center_y":..,
// "radius":..}} or null; name is a string or null.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framewire/annotated_frame.hpp"
#include "kiv_backend/types.hpp"
#include "shared_types/im_pt_detect_cfg.hpp"
#include "shared_types/json_writer.hpp"

namespace framewire {

using PixelPoint = std::array<std::uint16_t, 2>;

// The record of one event. The large parts are shared by every browser that
// gets the same frame, so they are borrowed: write the record out while
// they live.
struct ToClient {
  std::string_view firehose_frame_data_url;
  std::span<const PixelPoint> found_points;
  std::optional<shared_types::Shape> valid_display;
  std::uint64_t fno = 0;
  std::string ts_rfc3339;
  kiv_backend::ConnectionKey ck = 0;
  std::optional<std::string_view> name;
};

// A coordinate as a whole pixel: truncated toward zero, and held to 0 to
// 65535 first (NaN counts as 0), as points of a circle reaching outside the
// image can lie beyond either end.
std::uint16_t pixel_coordinate(float v);

// Each point's x and y as whole pixels, in order.
std::vector<PixelPoint> pixel_points(std::span<const FoundPoint> points);

// "data:image/jpeg;base64," + the bytes in standard Base64 with padding, on
// one line.
std::string jpeg_data_url(std::span<const std::uint8_t> jpeg);

void write_json(shared_types::JsonWriter& w, const ToClient& v);

// "event: framewire\ndata: " + the JSON + "\n\n": one event-stream message.
std::string frame_event(const ToClient& v);

}  // namespace framewire
