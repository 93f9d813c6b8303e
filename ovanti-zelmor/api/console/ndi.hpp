// The console's NDI feed: the newest picture of the NDI output for "/ndi"
// pages, with its watchers and status. Until the video side publishes
// frames the feed stays empty and its status says so.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace zelmor::console::ndi {

using Frame = std::shared_ptr<const std::string>;

// The newest frame after `last` (its sequence number and bytes), waiting at
// most `wait` for one.
std::optional<std::pair<std::uint64_t, Frame>> next(std::uint64_t last, std::chrono::milliseconds wait);
// Publishes a frame (the video side's hand-over).
void publish(Frame frame);
// Adds `delta` to the pages watching, held to 0 and up.
void page(std::int64_t delta);
// Counts a frame sent to a page.
void sent();
// The status "/ndi/status" answers.
nlohmann::json status();

}  // namespace zelmor::console::ndi
