#include "ovanti-zelmor/cmd/clients.hpp"

#include <fmt/format.h>

namespace zelmor::cmd {

namespace {
ovanti_base::Result<void> not_yet(std::string_view name) {
  return ovanti_base::fail(fmt::format("`{}` is not available yet in this build of ovanti-zelmor", name));
}
}  // namespace

ovanti_base::Result<void> monitor::run(std::uint16_t, const std::optional<std::string>&) { return not_yet("monitor"); }
ovanti_base::Result<void> listen::run(const std::string&, const std::vector<std::string>&, const std::string&,
                                      std::uint16_t, bool, std::uint16_t) {
  return not_yet("listen");
}
ovanti_base::Result<void> fake_device::run(const std::string&, Pattern, const std::string&) {
  return not_yet("fake-device");
}
ovanti_base::Result<void> sdp::run(const std::string&, std::uint32_t, std::uint16_t) { return not_yet("sdp"); }
ovanti_base::Result<void> sdp::run_in(const std::string&, std::uint32_t, std::uint16_t) { return not_yet("sdp"); }

}  // namespace zelmor::cmd
