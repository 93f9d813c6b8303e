// Dispatch onto a fake implementation: at once, after several polls, dropped
// while waiting; and through the in-process client, every operation.
#include "zelmor-api/dispatch.hpp"

#include <gtest/gtest.h>

#include "zelmor-api/local.hpp"

namespace zelmor_api {
namespace {

using ovanti_api::ApiErrorKind;
using ovanti_api::Waker;

// Waking does nothing. The type is there so that separate instances give wakers that same_as can
// tell apart.
struct Target : Waker::Target {
  void wake() override {}
};

// Answers `set_input_offset` after `polls_needed` polls, noting each poll's
// waker and whether its future still lives.
class Fake : public ZelmorApiUnsupported {
 public:
  int calls = 0;
  // With 1 the first poll finishes; with 3 the first two polls come back empty.
  int polls_needed = 1;
  int polls = 0;
  // Written through a pointer held by the future, so this object must outlive the futures it hands
  // out.
  bool future_alive = false;
  std::vector<Waker> wakers;
  // Empty until the operation is called, which keeps "never called" apart from "called without a
  // cursor".
  std::optional<ZelmorApiChangesSinceParams> changes_since_params;
  ZelmorApiSetInputOffsetParams last;

  ApiFuture<state::StatePatch> set_input_offset(ZelmorApiSetInputOffsetParams params) override {
    // Counted when the operation is called, not when its future is polled, so calls and polls can
    // be checked separately.
    ++calls;
    last = params;
    struct Alive {
      bool* flag;
      explicit Alive(bool* f) : flag(f) { *flag = true; }
      // The source gives up its pointer, so its destructor leaves the flag alone. Otherwise moving
      // the closure into the future would report it dead while it still lives. Declaring this also
      // rules out copies, leaving one holder of the flag.
      Alive(Alive&& o) noexcept : flag(std::exchange(o.flag, nullptr)) {}
      ~Alive() {
        if (flag) *flag = false;
      }
    };
    // The guard sits in the closure's captures, so the flag falls when the future lets go of its
    // closure.
    return ApiFuture<state::StatePatch>::from_poll(
        [this, alive = Alive(&future_alive)](
            const Waker& waker) -> std::optional<ApiFuture<state::StatePatch>::Output> {
          // Noted before the early return, so polls that do not finish leave their waker too.
          wakers.push_back(waker);
          // Counts first, then compares: with polls_needed at 3, polls 1 and 2 return nothing and
          // poll 3 goes on.
          if (++polls < polls_needed) return std::nullopt;
          // The limit is looked at in the finishing poll only, so 6000 still waits its turn before
          // it fails; 5000 itself passes.
          if (last.ms > 5000)
            return std::unexpected(ApiError::invalid_params("offset 6000 ms is not in 0..=5000"));
          state::StatePatch patch;
          patch.rev = 1;
          return patch;
        });
  }
  ApiFuture<std::monostate> layer_delete(ZelmorApiLayerDeleteParams) override {
    return ApiFuture<std::monostate>::ready(std::monostate{});
  }
  ApiFuture<state::Changes> changes_since(ZelmorApiChangesSinceParams params) override {
    changes_since_params = params;
    return ApiFuture<state::Changes>::ready(state::Changes{});
  }
};

TEST(Dispatch, FinishesInTheFirstPollWhenTheOperationDoes) {
  Fake api;
  auto call = dispatch(ZelmorApiSetInputOffsetParams{.input = "mic", .ms = 45}, api);
  // dispatch alone has not touched the implementation yet; the first poll makes the call.
  EXPECT_EQ(api.calls, 0);
  auto out = call.poll(Waker());
  // The outer optional says the call finished, the inner expected says it succeeded; both are
  // needed before the value is read.
  ASSERT_TRUE(out && *out);
  EXPECT_EQ((*out)->operation(), Operation::SetInputOffset);
  EXPECT_EQ((*out)->get<index_of(Operation::SetInputOffset)>().rev, 1u);
  EXPECT_EQ(api.calls, 1);
  EXPECT_EQ(api.last.input, "mic");
  EXPECT_EQ(api.last.ms, 45u);
  // call is still in scope here, so it is finishing, and not destruction, that cleared the flag.
  EXPECT_FALSE(api.future_alive);  // released before the result went out

  auto unit = dispatch(ZelmorApiLayerDeleteParams{}, api).poll(Waker());
  ASSERT_TRUE(unit && *unit);
  EXPECT_EQ((*unit)->operation(), Operation::LayerDelete);

  auto changes = dispatch(ZelmorApiChangesSinceParams{}, api).poll(Waker());
  ASSERT_TRUE(changes && *changes);
  // Checks that the call arrived before looking inside its parameters.
  ASSERT_TRUE(api.changes_since_params);
  EXPECT_FALSE(api.changes_since_params->cursor);  // absent stays absent
}

TEST(Dispatch, PollsTheSameFutureUntilItFinishesHandingOnEachWaker) {
  Fake api;
  api.polls_needed = 3;
  // 6000 is over the limit, so this also covers an error that comes after waiting.
  auto call = dispatch(ZelmorApiSetInputOffsetParams{.input = "mic", .ms = 6000}, api);
  const Waker first(std::make_shared<Target>()), second(std::make_shared<Target>()),
      third(std::make_shared<Target>());
  EXPECT_FALSE(call.poll(first));
  EXPECT_FALSE(call.poll(second));
  auto out = call.poll(third);
  ASSERT_TRUE(out);
  ASSERT_FALSE(*out);
  EXPECT_EQ(out->error(), ApiError::invalid_params("offset 6000 ms is not in 0..=5000"));
  // One call across three polls: the future is kept between polls, not made anew.
  EXPECT_EQ(api.calls, 1);
  ASSERT_EQ(api.wakers.size(), 3u);
  EXPECT_TRUE(api.wakers[0].same_as(first));
  EXPECT_TRUE(api.wakers[1].same_as(second));
  EXPECT_TRUE(api.wakers[2].same_as(third));
}

TEST(Dispatch, DroppedWhileWaitingDropsTheOperationsFuture) {
  Fake api;
  api.polls_needed = 5;
  {
    // The inner scope ends the call while four of its five polls are still to come.
    auto call = dispatch(ZelmorApiSetInputOffsetParams{.input = "mic", .ms = 1}, api);
    EXPECT_FALSE(call.poll(Waker()));
    EXPECT_TRUE(api.future_alive);
  }
  EXPECT_FALSE(api.future_alive);
  // Dropping the call does not poll the operation once more.
  EXPECT_EQ(api.polls, 1);
  { auto unpolled = dispatch(ZelmorApiSetInputOffsetParams{}, api); }
  // Still the one call from above: a dispatch that is never polled does not reach the
  // implementation.
  EXPECT_EQ(api.calls, 1);
}

TEST(Dispatch, PassesAnUnsupportedOperationsErrorThrough) {
  Fake api;
  // Fake does not override this operation, so the answer is the base class's own.
  auto out = dispatch(ZelmorApiScreenshotParams{}, api).poll(Waker());
  ASSERT_TRUE(out && !*out);
  EXPECT_EQ(out->error(), ApiError::not_supported("screenshot"));
}

// A typed caller that answers request k with response k holding a fresh
// value, or, when told, with the alternative of `get_state`.
class Echo : public ZelmorApiTypedCaller {
 public:
  bool answer_get_state = false;
  ApiFuture<ZelmorResponse> call(ZelmorRequest request) override {
    // A table with one maker per response alternative, picked by index at run time. The unary plus
    // turns the lambdas into plain function pointers, giving them one common type for the array.
    static constexpr auto make = []<std::size_t... K>(std::index_sequence<K...>) {
      return std::array{+[] { return ZelmorResponse(std::in_place_index<K>); }...};
    }
    (std::make_index_sequence<operation_count>{});
    // The index is copied out because request is a parameter and ends with this function.
    return ApiFuture<ZelmorResponse>::lazy([this, k = request.index()] {
      return ApiFuture<ZelmorResponse>::ready(make[answer_get_state ? 0 : k]());
    });
  }
};

TEST(Dispatch, RunsEveryOperationThroughTheInProcessClient) {
  auto echo = std::make_shared<Echo>();
  LocalZelmorApi api(echo);
  // Only the making of each request is the operation's own: the checks are
  // compiled once, not once an operation.
  static constexpr auto fresh = []<std::size_t... K>(std::index_sequence<K...>) {
    return std::array{+[] { return ZelmorRequest(typename RequestAlternative<K>::type{}); }...};
  }
  (std::make_index_sequence<operation_count>{});
  for (std::size_t k = 0; k < operation_count; ++k) {
    auto out = dispatch(fresh[k](), api).poll(Waker());
    ASSERT_TRUE(out && *out) << k;
    // Holds only while requests and responses list their operations in the same order.
    EXPECT_EQ((*out)->index(), k);
  }
}

TEST(Dispatch, TheInProcessClientRefusesAnotherOperationsAnswer) {
  auto echo = std::make_shared<Echo>();
  echo->answer_get_state = true;
  LocalZelmorApi api(echo);
  // The request is layer_delete, but Echo answers with alternative 0, so the client must notice
  // the mismatch rather than hand on a wrong type.
  auto out = api.layer_delete({}).poll(Waker());
  ASSERT_TRUE(out && !*out);
  EXPECT_EQ(out->error().kind, ApiErrorKind::failed);
  // The message names the operation asked for, then the answer that came. Just the start is
  // compared, since the rest is the whole state as JSON.
  EXPECT_TRUE(out->error().message.starts_with("layer_delete: unexpected response variant GetState({\"rev\":0,"))
      << out->error().message;
}

}  // namespace
}  // namespace zelmor_api
