// The two clients over fake callers: what reaches the caller, when, and what
// each answer becomes.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ovanti-serial/json.hpp"
#include "zelmor-api/dispatch.hpp"
#include "zelmor-api/local.hpp"
#include "zelmor-api/remote.hpp"

namespace zelmor_api {
namespace {

using ovanti_api::ApiErrorKind;
using ovanti_api::Waker;
using ovanti_serial::json;

// A caller by name that keeps every call it gets and answers it when the
// test says so.
class Recorder : public ovanti_api::Caller {
 public:
  // The name arrives as a view, so it is copied into a string that stays valid after the call
  // returns.
  struct Sent {
    std::string method;
    json params;
  };
  // `sent` and `replies` grow together, so the reply at an index belongs to the call at the same
  // index. Neither is cleared within a test, which is why the tests count calls from the start.
  std::vector<Sent> sent;
  std::vector<ovanti_api::ApiReply<json>> replies;

  // Splits a reply slot in two: the sending half stays in `replies`, the waiting half goes back to
  // the client. The client's future therefore stays pending until the test calls `answer`.
  ApiFuture<json> call(std::string_view method, json params) override {
    sent.push_back({std::string(method), std::move(params)});
    auto [reply, answer] = ovanti_api::reply_slot<json>();
    replies.push_back(std::move(reply));
    return std::move(answer);
  }
  // Answers the newest call. At least one call must have been made, since `back()` on an empty
  // vector is undefined, and the reply is moved from, so one call takes one answer.
  void answer(std::expected<json, ApiError> out) { std::move(replies.back()).send(std::move(out)); }
};

struct Remote : ::testing::Test {
  // Declared before `api` because members are initialized in order and `api` is built from it. The
  // fixture keeps its own reference, so a test can read what was sent. gtest builds a new fixture
  // for each test, so counts start at zero.
  std::shared_ptr<Recorder> caller = std::make_shared<Recorder>();
  RemoteZelmorApi api{caller};
};

TEST_F(Remote, ACallSendsItsNameAndParametersAtItsFirstPollAndReadsTheAnswer) {
  auto call = api.set_enabled({.input = "mic", .output = std::nullopt, .enabled = false});
  // Building the future must have no effect of its own. Otherwise a call that is dropped before
  // its first poll would still reach the caller.
  EXPECT_TRUE(caller->sent.empty());  // nothing before the first poll
  EXPECT_FALSE(call.poll(Waker()));
  ASSERT_EQ(caller->sent.size(), 1u);
  EXPECT_EQ(caller->sent[0].method, "set_enabled");
  // The absent `output` is sent as an explicit null, not left out.
  EXPECT_EQ(caller->sent[0].params, (json{{"input", "mic"}, {"output", nullptr}, {"enabled", false}}));

  // The patch is turned into JSON here and read back by the client, so the comparison below fails
  // if a field is lost in either direction.
  state::StatePatch patch{7, {{"inputs/mic/disabled", true}}, {}, {}};
  caller->answer(*ovanti_serial::to_json(patch));
  auto out = call.poll(Waker());
  // Two layers are checked in order: an empty optional means the call is still pending, and an
  // empty expected inside it means the call failed.
  ASSERT_TRUE(out && *out) << (out ? out->error().message : "pending");
  EXPECT_EQ(**out, patch);
  // The second poll picks up the answer and must not send the request again.
  EXPECT_EQ(caller->sent.size(), 1u);
}

TEST_F(Remote, AnOperationWithoutParametersSendsTheEmptyObjectAndAnAbsentOptionalSendsNull) {
  (void)api.get_state({}).poll(Waker());
  (void)api.show_window({}).poll(Waker());
  (void)api.list_layers({}).poll(Waker());
  // The three futures are temporaries that die at the end of their statements. What they sent
  // stays in the recorder, in call order.
  ASSERT_EQ(caller->sent.size(), 3u);
  EXPECT_EQ(caller->sent[0].params, json::object());
  EXPECT_EQ(caller->sent[1].method, "show_window");
  EXPECT_EQ(caller->sent[1].params, json::object());
  EXPECT_EQ(caller->sent[2].params, (json{{"layer", nullptr}}));
}

TEST_F(Remote, TheCallersErrorsPassUnchanged) {
  for (const ApiError& error :
       {ApiError::invalid_params("5001 ms is more than the 5000 ms a delay may be"),
        ApiError::not_supported("screenshot"), ApiError::failed("the hub's control plane has stopped")}) {
    // 5001 is one over the limit named in the first error, yet the client sends it on and stays
    // pending. Range checks are the caller's answer to give, not something this client decides.
    auto call = api.set_signal_delay({5001});
    EXPECT_FALSE(call.poll(Waker()));
    caller->answer(std::unexpected(error));
    auto out = call.poll(Waker());
    ASSERT_TRUE(out && !*out);
    // The whole error is compared, kind and message, so the client may not put the operation's
    // name in front of it as it does when an answer fails to read.
    EXPECT_EQ(out->error(), error);
  }
}

TEST_F(Remote, AnAnswerThatDoesNotReadAsTheResultIsAnInvalidResponse) {
  struct Case {
    json answer;
    const char* starts;
  };
  // An operation without a result takes null and nothing else.
  for (const Case& c : {Case{json::object(), "delete_take: invalid response: invalid type: "},
                        Case{true, "delete_take: invalid response: invalid type: "},
                        Case{json::array(), "delete_take: invalid response: invalid type: "}}) {
    auto call = api.delete_take({"take-1"});
    (void)call.poll(Waker());
    // Each value is valid JSON but not null. An empty object or empty array must not pass for "no
    // result".
    caller->answer(c.answer);
    auto out = call.poll(Waker());
    ASSERT_TRUE(out && !*out) << c.answer;
    EXPECT_EQ(out->error().kind, ApiErrorKind::failed);
    // Just the start of the message is compared: the operation, the stage that failed and the sort
    // of error. The rest may vary with the JSON type that came back.
    EXPECT_TRUE(out->error().message.starts_with(c.starts)) << out->error().message;
  }
  auto deleted = api.delete_take({"take-1"});
  (void)deleted.poll(Waker());
  // A default-constructed `json` is null, the one answer `delete_take` accepts.
  caller->answer(json());
  auto fine = deleted.poll(Waker());
  EXPECT_TRUE(fine && *fine);

  // A record missing a required field gives no partial record.
  auto patch = api.set_enabled({.input = "mic", .output = std::nullopt, .enabled = true});
  (void)patch.poll(Waker());
  // `changes` and `skipped` are present and empty, so the missing `rev` is what makes the read
  // fail, and the message has to mention it.
  caller->answer(json{{"changes", json::array()}, {"skipped", json::array()}});
  auto out = patch.poll(Waker());
  ASSERT_TRUE(out && !*out);
  EXPECT_EQ(out->error().kind, ApiErrorKind::failed);
  EXPECT_TRUE(out->error().message.starts_with("set_enabled: invalid response: ")) << out->error().message;
  EXPECT_NE(out->error().message.find("rev"), std::string::npos) << out->error().message;
}

TEST_F(Remote, ParametersWithoutAJsonFormFailBeforeTheCaller) {
  // NaN has no JSON number. The failure shows up at the first poll as a finished result, with no
  // answer from the caller needed, and the message names the operation, then the stage, then the
  // field `gain`.
  auto out = api.set_mix_gain({"main", "mic", std::numeric_limits<float>::quiet_NaN()}).poll(Waker());
  ASSERT_TRUE(out && !*out);
  EXPECT_EQ(out->error().kind, ApiErrorKind::failed);
  EXPECT_TRUE(out->error().message.starts_with("set_mix_gain: parameters failed to serialize: gain: "))
      << out->error().message;
  EXPECT_NE(out->error().message.find("not a finite number"), std::string::npos) << out->error().message;
  EXPECT_TRUE(caller->sent.empty());
}

TEST_F(Remote, ADroppedCallSendsNothingUnpolledAndLeavesNothingBehindWhileWaiting) {
  { auto unpolled = api.set_device_delay({40}); }
  EXPECT_TRUE(caller->sent.empty());
  {
    // Polled once, so the request is out, then destroyed at the end of the block while the
    // recorder still holds the sending half of its slot.
    auto waiting = api.set_device_delay({40});
    EXPECT_FALSE(waiting.poll(Waker()));
  }
  ASSERT_EQ(caller->sent.size(), 1u);
  // Sends into a slot whose future is gone. This must be harmless, and the value must not turn up
  // in a later call.
  caller->answer(json{{"rev", 1}});  // goes unread
  auto next = api.get_state({});
  (void)next.poll(Waker());
  // One call from the dropped future and one from `next`. The call that was dropped unpolled adds
  // nothing.
  EXPECT_EQ(caller->sent.size(), 2u);
}

// Every operation of the list: its own name, its parameters as an object,
// and a null answer that only the operations without a result accept.
TEST_F(Remote, EveryOperationSendsItsOwnNameAndNamesItselfInItsFailures) {
  // K runs from 0 to `operation_count` - 1. The comma fold evaluates left to right, so the
  // operation at index K is also the recorder's call K. An ASSERT that fails returns from the
  // inner lambda alone, and the operations after it still run.
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (
        [&] {
          // Builds the request from default parameters and lets `dispatch` choose the client
          // method. The checks below hold only while the request alternatives and
          // `ZELMOR_API_META.methods` keep the same order.
          auto call = dispatch(ZelmorRequest(typename RequestAlternative<K>::type{}), api);
          ASSERT_FALSE(call.poll(Waker()));
          // Exactly one call per operation: after K = 0 the size is 1, after K = 1 it is 2. A
          // second send would shift the later indexes.
          ASSERT_EQ(caller->sent.size(), K + 1);
          const std::string_view name = ZELMOR_API_META.methods[K].name;
          EXPECT_EQ(caller->sent[K].method, name);
          EXPECT_TRUE(caller->sent[K].params.is_object()) << name;
          caller->answer(json());
          auto out = call.poll(Waker());
          ASSERT_TRUE(out) << name;
          // `unit` marks an operation without a result. For the others null must fail to read, and
          // the failure must begin with that operation's own name.
          if (ZELMOR_API_META.methods[K].unit) {
            EXPECT_TRUE(*out) << name;
          } else {
            ASSERT_FALSE(*out) << name;
            EXPECT_TRUE(out->error().message.starts_with(std::string(name) + ": invalid response: "))
                << out->error().message;
          }
        }(),
        ...);
  }
  (std::make_index_sequence<operation_count>{});
}

// A typed caller that counts its calls and answers each with the response
// the test chose.
class Typed : public ZelmorApiTypedCaller {
 public:
  int calls = 0;
  std::vector<ZelmorRequest> requests;
  // Starts as an error, so a call made before the test sets an answer fails with "unset".
  std::expected<ZelmorResponse, ApiError> next = std::unexpected(ApiError::failed("unset"));

  ApiFuture<ZelmorResponse> call(ZelmorRequest request) override {
    ++calls;
    requests.push_back(std::move(request));
    // The answer is moved out, so a test sets `next` again before another call. The future is
    // ready at once, and one poll completes it.
    return ApiFuture<ZelmorResponse>::ready(std::move(next));
  }
};

TEST(Local, ACallSendsItsRequestAtItsFirstPollAndUnpacksItsOwnAlternative) {
  auto caller = std::make_shared<Typed>();
  LocalZelmorApi api(caller);
  { auto unpolled = api.undo({}); }
  EXPECT_EQ(caller->calls, 0);

  auto call = api.undo({});
  EXPECT_EQ(caller->calls, 0);
  state::StatePatch patch{3, {}, {}, {}};
  // Set after the call was built and before its poll, so the answer must be fetched during the
  // poll. The alternative is picked by the operation's index because `set_enabled` gives a
  // `StatePatch` too, and the type alone would not say whose answer it is.
  caller->next = ZelmorResponse(std::in_place_index<index_of(Operation::Undo)>, patch);
  auto out = call.poll(Waker());
  ASSERT_TRUE(out && *out);
  EXPECT_EQ(**out, patch);
  ASSERT_EQ(caller->requests.size(), 1u);
  EXPECT_EQ(caller->requests[0], ZelmorRequest(ZelmorApiUndoParams{}));  // `expect` stays absent
}

TEST(Local, TheCallersErrorsPassUnchangedAndAnotherAlternativeNamesTheOperation) {
  auto caller = std::make_shared<Typed>();
  LocalZelmorApi api(caller);
  caller->next = std::unexpected(ApiError::invalid_params("no channel \"mic\"; channels: "));
  auto refused = api.set_solo({"mic", true}).poll(Waker());
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(refused->error(), ApiError::invalid_params("no channel \"mic\"; channels: "));

  // An answer that belongs to `OpenLink` is given to `add_input`. The client must report the
  // mismatch as a failure naming both sides, not unpack the wrong alternative.
  caller->next = ZelmorResponse(std::in_place_index<index_of(Operation::OpenLink)>);
  auto wrong = api.add_input({}).poll(Waker());
  ASSERT_TRUE(wrong && !*wrong);
  EXPECT_EQ(wrong->error(), ApiError::failed("add_input: unexpected response variant OpenLink"));
}

}  // namespace
}  // namespace zelmor_api
