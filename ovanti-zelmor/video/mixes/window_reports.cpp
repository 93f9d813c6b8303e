#include "ovanti-zelmor/video/mixes/window_reports.hpp"

namespace zelmor::video_mixes {

void WindowReports::set(std::string_view, std::optional<Reporter>) {}
void WindowReports::retain(const std::vector<std::string>&) {}
std::optional<std::string> WindowReports::says(std::string_view) const { return std::nullopt; }
void WindowReports::onto(std::vector<zelmor_api::shaders::VideoOutputStatus>&,
                         const std::vector<zelmor_api::shaders::VideoOutput>&, const std::optional<std::string>&) const {}

}  // namespace zelmor::video_mixes
