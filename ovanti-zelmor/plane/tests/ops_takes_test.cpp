/*
 * Drives recording through the in-process API, from a `Plane` over a freshly made store down to
 * the recorder control, and checks the answers a client sees. One case runs a whole recording in a
 * temporary folder, the other a hub started with no recorder.
 */
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "ovanti-zelmor/plane/plane.hpp"
#include "ovanti-zelmor/plane/store.hpp"
#include "ovanti-zelmor/takes/control.hpp"
#include "zelmor-api/local.hpp"

namespace zelmor::plane {
namespace {

namespace fs = std::filesystem;

// The steps build on each other: the second start needs the first still running, and the status
// check needs the refusal that start left behind.
TEST(RecordOps, StartStopAndStatusThroughTheApi) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("ops-takes-" + std::to_string(::getpid()));
  takes::Meta templ;
  templ.sample_rate = 48000;
  templ.channels = 2;
  templ.packet_frames = 256;
  StoreInit init;
  init.recorder = std::make_shared<takes::Control>(dir, templ, nullptr);
  Plane plane(std::make_shared<Exec>(Store::make(std::move(init))));
  zelmor_api::LocalZelmorApi api(plane.caller(Author::gui));

  auto start = api.record_start(zelmor_api::ZelmorApiRecordStartParams{"Late set", std::nullopt});
  auto started = block_on(start);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_TRUE(started->on);
  ASSERT_TRUE(started->take);
  // Only the ending is checked: the space in "Late set" becomes a hyphen, and something else
  // stands before it in the name.
  EXPECT_TRUE(started->take->ends_with("-Late-set")) << *started->take;

  auto again = api.record_start(zelmor_api::ZelmorApiRecordStartParams{});
  auto refused = block_on(again);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "recording not started: already recording");

  // A refused start doesn't stop the running take, yet its message stays readable in the status.
  auto status = api.record_status({});
  auto during = block_on(status);
  ASSERT_TRUE(during);
  EXPECT_TRUE(during->on);
  EXPECT_EQ(during->error, "already recording");

  auto stop = api.record_stop({});
  auto stopped = block_on(stop);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->on);
  EXPECT_EQ(stopped->take, started->take);
  EXPECT_TRUE(fs::exists(dir / *started->take / "take.toml"));
  fs::remove_all(dir);
}

// A default `StoreInit` leaves `recorder` null. Both calls must then come back as errors with the
// same message.
TEST(RecordOps, AHubWithoutARecorderSaysSo) {
  Plane plane(std::make_shared<Exec>(Store::make(StoreInit{})));
  zelmor_api::LocalZelmorApi api(plane.caller(Author::gui));
  auto start = api.record_start({});
  auto refused = block_on(start);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "this hub has no recorder");
  auto stop = api.record_stop({});
  auto no = block_on(stop);
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error().message, "this hub has no recorder");
}

}  // namespace
}  // namespace zelmor::plane
