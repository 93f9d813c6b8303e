// Link through the store: commands offered to the generator without
// waiting, and the status as Link last reported it.
#include <cmath>

#include <gtest/gtest.h>

#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/setup_hub.hpp"

namespace zelmor::plane::link_test {
namespace {

using namespace setup_hub;

template <class T>
auto wait(ovanti_api::ApiFuture<T> future) {
  return block_on(future);
}

TEST(Link, CommandsGoToTheGeneratorWithoutWaiting) {
  StoreInit init;
  init.sync = Sync::from_config(hub_config());
  init.setup = plane::Setup::from_config(hub_config());
  auto [tx, rx] = ovanti_rt::locked_queue<link::LinkCmd>(1, nullptr);
  init.link_tx = tx;
  Exec exec(Store::make(std::move(init)));
  auto refused = [](auto answer) {
    EXPECT_FALSE(answer);
    return answer ? std::string() : answer.error().message;
  };
  EXPECT_EQ(refused(wait(exec.link_status({}))), "Link has not reported yet");
  EXPECT_EQ(refused(wait(exec.link_set_tempo({INFINITY}))), "bpm inf is not in 20..=999");

  auto sent = wait(exec.link_set_tempo({128}));
  ASSERT_TRUE(sent) << sent.error().message;
  // As of now, before the generator applied it.
  EXPECT_EQ(sent->mode, zelmor_api::state::LinkMode::waiting);
  // The queue holds one command: the next finds it full.
  EXPECT_EQ(refused(wait(exec.link_set_playing({true}))), "no Link session to send it to");
  EXPECT_EQ(rx.try_recv(), std::optional<link::LinkCmd>(link::cmd::Tempo{128}));
  EXPECT_FALSE(rx.try_recv());

  zelmor_api::state::LinkStatus reported;
  reported.bpm = 99;
  exec.lock()->observe_link(reported);
  EXPECT_EQ(wait(exec.link_status({})), reported);
  EXPECT_EQ(wait(exec.link_start({})), reported);
  EXPECT_EQ(rx.try_recv(), std::optional<link::LinkCmd>(link::cmd::Start{}));
  // A new tempo answers the beat as Link last reported it: 99, not 128,
  // until the generator has applied it and reports again.
  EXPECT_EQ(wait(exec.link_set_tempo({128})), reported);
  EXPECT_EQ(rx.try_recv(), std::optional<link::LinkCmd>(link::cmd::Tempo{128}));
}
}  // namespace
}  // namespace zelmor::plane::link_test
