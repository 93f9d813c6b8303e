// The screenshot the plane asks of the window: the page drawn off screen
// from the state as the hub has it now, with the window's latest still for
// the rest.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>

#include "ovanti-api/error.hpp"
#include "ovanti-zelmor/gui/desktop/shell/still.hpp"
#include "zelmor-api/api.hpp"
#include "zelmor-api/screenshot/screenshot.hpp"

namespace zelmor::gui::still {

using Hook = std::function<std::expected<zelmor_api::screenshot::Screenshot, ovanti_api::ApiError>(
    zelmor_api::ZelmorApi&)>;

// The longest a screenshot waits for the window's thread to draw it: a
// stuck window never holds the plane.
inline constexpr std::chrono::seconds kDrawBound{5};

// Called on the plane's thread with the hub's own API; the PNG is also
// written under `folder` (the system's temporary folder when empty).
Hook hook(std::shared_ptr<shell::Stills> stills, std::function<std::uint64_t()> clock,
          std::chrono::milliseconds bound = kDrawBound, std::filesystem::path folder = {});

}  // namespace zelmor::gui::still
