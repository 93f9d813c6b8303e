// An app-capture backend whose splits never start, for the app taps' tests.
#pragma once

#include <expected>
#include <memory>
#include <vector>

#include "ovanti-zelmor/audio/sources/app_taps.hpp"

namespace zelmor::plane::testing_apps {

// Says that it can split and then fails each split, which lets a test follow what its caller does
// when an app capture is asked for and never comes up. `tried` holds how many splits were asked
// for, and the list of apps stays empty.
struct Refusing final : sources::AppBackend {
  int tried = 0;
  std::vector<sources::ListedApp> list() override { return {}; }
  std::expected<std::unique_ptr<sources::AppRun>, sources::Failure> start(const sources::Selection&,
                                                                          std::uint32_t, std::uint16_t,
                                                                          audio_dev::Sink) override {
    return std::unexpected(sources::Failure::of(ovanti_base::Error("no")));
  }
  std::expected<std::unique_ptr<sources::AppRun>, sources::Failure> split(
      const sources::Selection&, std::uint32_t, std::uint16_t, std::shared_ptr<sources::SplitSinks>) override {
    // Counted before the failure goes back; `start` fails as well but leaves the count alone.
    ++tried;
    return std::unexpected(sources::Failure::of(ovanti_base::Error("no device")));
  }
  bool splits() override { return true; }
};

}  // namespace zelmor::plane::testing_apps
