// Both API clients over the running plane: the JSON client as the agent tool
// server holds it, the in-process client as start-up and the window do.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/plane.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/mic_hub.hpp"
#include "zelmor-api/local.hpp"
#include "zelmor-api/remote.hpp"

namespace zelmor::plane::clients_test {
namespace {

namespace fs = std::filesystem;
using ovanti_api::ApiErrorKind;
using zelmor_api::LocalZelmorApi;
using zelmor_api::RemoteZelmorApi;

// Gives each case a running plane with its own config directory. The process id and the fixture's
// address make the name unique among test processes and fixtures alive at the same time.
struct OnePlane : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("plane-clients-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  std::unique_ptr<Plane> plane;

  OnePlane() {
    fs::create_directories(dir);
    // Written before the store is made from it; the "main" mix and its "mic" gain are what the
    // gain case changes.
    std::ofstream(dir / "zelmor.toml") << "[[mix]]\nname = \"main\"\n[mix.gains]\nmic = 1.0\n";
    StoreInit init = testing::mic_init(dir / "zelmor.toml");
    plane = std::make_unique<Plane>(std::make_shared<Exec>(Store::make(std::move(init))));
  }
  ~OnePlane() override {
    // The plane goes first, so that it no longer uses the config when the directory is removed.
    plane.reset();
    fs::remove_all(dir);
  }
  template <class T>
  static T ok(std::expected<T, ApiError> r) {
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return std::move(*r);
  }
};

// A caller that reaches the plane under the wrong name: whatever is asked,
// the plane runs `get_state`.
class Misrouted : public ovanti_api::Caller {
 public:
  explicit Misrouted(std::shared_ptr<ToApiThread> plane) : plane_(std::move(plane)) {}
  // Drops both the name and the arguments, so the reply is well-formed JSON of the wrong shape for
  // the caller.
  ovanti_api::ApiFuture<nlohmann::json> call(std::string_view, nlohmann::json) override {
    return plane_->call("get_state", nlohmann::json::object());
  }

 private:
  std::shared_ptr<ToApiThread> plane_;
};

TEST_F(OnePlane, TheJsonClientCallsThePlaneByNameUnderItsAuthor) {
  RemoteZelmorApi api(plane->caller(Author::mcp));
  auto delay = api.set_device_delay({40});
  StatePatch patch = ok(block_on(delay));
  EXPECT_FALSE(patch.changes.empty());

  auto state = api.get_state({});
  EXPECT_EQ(ok(block_on(state)).device_delay_ms, 40u);

  // One above the limit of 5000, so the refusal comes from the plane and has to reach the client
  // with its kind and message intact.
  auto too_long = api.set_signal_delay({5001});
  auto refused = block_on(too_long);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ApiError::invalid_params("5001 ms is more than the 5000 ms a delay may be"));

  auto journal = api.journal({});
  auto entries = ok(block_on(journal)).entries;
  // Only the delay that was accepted is journaled; the read and the refused change leave no entry.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].author, Author::mcp);

  RemoteZelmorApi misrouted(std::make_shared<Misrouted>(plane->caller(Author::mcp)));
  // The call succeeds at the plane, and the client fails to read a hub state as the answer to
  // `delete_take`. That is reported as `failed`, with the method's name in front.
  auto deleted = misrouted.delete_take({"take-1"});
  auto invalid = block_on(deleted);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind, ApiErrorKind::failed);
  EXPECT_TRUE(invalid.error().message.starts_with("delete_take: invalid response: "))
      << invalid.error().message;
}

TEST_F(OnePlane, TheInProcessClientCallsThePlaneTypedUnderGui) {
  LocalZelmorApi api(plane->caller(Author::gui));
  auto gain = api.set_mix_gain({"main", "mic", 0.5F});
  ok(block_on(gain));
  auto state = api.get_state({});
  auto hub = ok(block_on(state));
  ASSERT_FALSE(hub.mixes.empty());
  ASSERT_EQ(hub.mixes[0].name, "main");
  // 0.5 has an exact float value, so plain equality holds.
  EXPECT_EQ(hub.mixes[0].gains.at(0).gain, 0.5F);

  auto refused = api.set_signal_delay({5001});
  auto out = block_on(refused);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, ApiErrorKind::invalid_params);

  auto journal = api.journal({});
  auto entries = ok(block_on(journal)).entries;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].author, Author::gui);
}

TEST_F(OnePlane, ACallDroppedUnpolledNeverReachesThePlaneAndOneDroppedWaitingStillRuns) {
  LocalZelmorApi api(plane->caller(Author::gui));
  { auto unpolled = api.set_device_delay({40}); }
  auto first = api.get_state({});
  auto before = ok(block_on(first));
  // The dropped call asked for 40; a delay of 0 and nothing to undo show that it was not run,
  // rather than run and reverted.
  EXPECT_EQ(before.device_delay_ms, 0u);
  EXPECT_FALSE(before.history.undo);

  {
    // The first poll is what queues a call. Dropping the future afterwards gives up the answer but
    // does not cancel the change, and the later `get_state` finds 30.
    auto waiting = api.set_device_delay({30});
    (void)waiting.poll(ovanti_api::Waker());  // queued now; its answer goes unread
  }
  auto after = api.get_state({});
  EXPECT_EQ(ok(block_on(after)).device_delay_ms, 30u);
}

TEST_F(OnePlane, ACallFromThePlaneThreadItselfIsRefusedNotWaitedFor) {
  auto api = std::make_shared<LocalZelmorApi>(plane->caller(Author::gui));
  std::promise<std::expected<zelmor_api::state::HubState, ApiError>> seen;
  // The job runs on the plane's own thread, where waiting for an answer would block the one thread
  // able to give it. The job holds its own share of the client, while `seen` may be captured by
  // reference because the case waits for its value before leaving.
  plane->channel()->send(call::Job{[api, &seen](Store&) {
    auto state = api->get_state({});
    seen.set_value(block_on(state));
  }});
  auto out = seen.get_future().get();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), ApiError::failed(kOwnThread));

  // The plane runs on, and other threads' calls are answered.
  auto state = api->get_state({});
  EXPECT_TRUE(block_on(state));
}

// Three ways to arrive too late: a call made before the stop but not polled, a typed call made
// after it, and one by name through JSON. Each must end with the same error instead of leaving
// `block_on` waiting.
TEST_F(OnePlane, AfterThePlaneStoppedEveryCallSaysSoAtItsFirstPoll) {
  LocalZelmorApi local(plane->caller(Author::gui));
  RemoteZelmorApi remote(plane->caller(Author::mcp));
  auto made_before = local.get_state({});  // not polled yet, so not queued either
  plane->stop();
  EXPECT_EQ(block_on(made_before).error(), ApiError::failed(kStopped));
  auto typed = local.history({});
  EXPECT_EQ(block_on(typed).error(), ApiError::failed(kStopped));
  auto by_name = remote.levels({});
  EXPECT_EQ(block_on(by_name).error(), ApiError::failed(kStopped));
}

}  // namespace
}  // namespace zelmor::plane::clients_test
