/*
 * Drives Hooks through its public calls against a scripted Post, with no network, and checks what
 * was posted, what status() reports and what the outbox file holds. Each test starts Hooks on the
 * fixture's own outbox with back-offs of a few milliseconds. Because the worker runs on its own
 * thread, the tests wait with idle_within() before they check a finished result, or destroy Hooks
 * to have the worker joined.
 */
#include "ovanti-hooks/hooks.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "ovanti-base/file.hpp"
#include "ovanti-base/json.hpp"
#include "ovanti-hooks/sign.hpp"

namespace ovanti_hooks {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A receiver that answers from a script (then 200), or holds every post
// until it is stopped.
class Scripted final : public Post {
 public:
  explicit Scripted(std::deque<Answer> script = {}, bool hang = false)
      : script_(std::move(script)), hang_(hang) {}
  Answer post(const Request& r, std::stop_token stop) const override {
    std::unique_lock lock(mutex_);
    seen_.push_back(r);
    if (hang_) {
      // Released before the hang, so that the test can still call seen() and events() meanwhile.
      lock.unlock();
      std::mutex alone;
      std::unique_lock held(alone);
      std::condition_variable_any never;
      // Only the stop token ends this wait, since the predicate stays false.
      never.wait(held, stop, [] { return false; });
      return std::unexpected("stopped before an answer came");
    }
    if (script_.empty()) return 200u;
    Answer a = script_.front();
    script_.pop_front();
    return a;
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Request& r : seen_) out.push_back(json::parse(r.body).at("event"));
    return out;
  }
  std::vector<Request> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // Mutable with the script and the record, as post() is const yet uses them up; the lock is
  // needed because the worker posts while the test reads.
  mutable std::mutex mutex_;
  mutable std::deque<Answer> script_;
  mutable std::vector<Request> seen_;
  bool hang_;
};

class HooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random name keeps tests that run at the same time out of each other's outbox.
    dir_ = fs::temp_directory_path() / ("hooks-test-" + random_hex16());
    fs::create_directories(dir_);
    outbox_ = dir_ / "outbox.json";
  }
  // Each test's Hooks is a local of its body and is gone by now, so no worker writes to the
  // directory while it is removed.
  void TearDown() override { fs::remove_all(dir_); }
  std::unique_ptr<Hooks> start(std::shared_ptr<const Post> post, Policy policy = fast()) {
    return std::make_unique<Hooks>(outbox_, target_, policy, std::move(post),
                                   [this](std::string_view n) { notes_.emplace_back(n); });
  }
  // Failures wait 5, 10, then 20 ms each; the age and queue limits keep their defaults.
  static Policy fast() {
    Policy p;
    p.first_retry = 5ms;
    p.longest_retry = 20ms;
    return p;
  }
  json kept() const { return json::parse(*ovanti_base::read_all(outbox_)); }

  fs::path dir_, outbox_;
  // Nothing connects to this address, as each test supplies a Scripted post.
  Target target_{Url{false, "127.0.0.1", 9, "/in"}, "s3cret", "0123456789abcdef0123456789abcdef"};
  // Filled from the constructor or the worker without a lock of its own, so tests read it only
  // once the constructor or idle_within() has returned and nothing is left to send.
  std::vector<std::string> notes_;
};

TEST_F(HooksTest, SendsSignedInOrderAndTriesAgainWhatMayPass) {
  // The first event uses up all three answers, an HTTP 503, a failed connection and a 200; the
  // second finds the script empty and gets 200.
  auto post = std::make_shared<Scripted>(
      std::deque<Answer>{503u, std::unexpected("failed connecting: refused"), 200u});
  auto hooks = start(post);
  hooks->queue("app.started", json{{"version", "1"}});
  hooks->queue("jam.started", json{{"hubs", 2}});
  ASSERT_TRUE(hooks->idle_within(10s));
  // The second event comes last although it was queued early: the head holds it back through both
  // retries.
  EXPECT_EQ(post->events(),
            (std::vector<std::string>{"app.started", "app.started", "app.started", "jam.started"}));
  // Retries do not count as given up, and the success cleared the last error.
  EXPECT_EQ(hooks->status(), (Status{{TargetStatus{2, 0, std::nullopt}}, 0}));

  const Request first = post->seen().front();
  EXPECT_EQ(json::parse(first.body).at("id"), 1);
  EXPECT_EQ(json::parse(first.body).at("data"), json({{"version", "1"}}));
  std::map<std::string, std::string> headers(first.headers.begin(), first.headers.end());
  EXPECT_EQ(headers.at("X-Hook-Device"), target_.device);
  // Recomputed from the header and body as received, the way a receiver would check it.
  EXPECT_EQ(headers.at("X-Signature"), signature("s3cret", headers.at("X-Timestamp"), first.body));
  EXPECT_EQ(kept().at("deliveries"), json::array());
  struct stat st {};
  ASSERT_EQ(::stat(outbox_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing the outbox keeps is the secret or the address.
  EXPECT_EQ(ovanti_base::read_all(outbox_)->find("s3cret"), std::string::npos);
}

TEST_F(HooksTest, GivesUpWhatTheReceiverRefusesAndGoesOn) {
  auto post = std::make_shared<Scripted>(std::deque<Answer>{404u});
  auto hooks = start(post);
  hooks->queue("jam.started", json::object());
  hooks->queue("jam.ended", json::object());
  ASSERT_TRUE(hooks->idle_within(10s));
  EXPECT_EQ(post->events(), (std::vector<std::string>{"jam.started", "jam.ended"}));
  // The 404 counts as given up, but its error is gone because the next event's 200 cleared it.
  EXPECT_EQ(hooks->status(), (Status{{TargetStatus{1, 1, std::nullopt}}, 0}));
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_EQ(notes_[0], "webhooks: jam.started #1 given up: the receiver refused it with HTTP 404");
}

TEST_F(HooksTest, KeepsWhatIsUnsentAcrossARestartAndNeverRepeatsAnId) {
  {
    // Far more failures than the 30 ms below leave time for; once the script ran out, the event
    // would be taken with a 200.
    auto hooks =
        start(std::make_shared<Scripted>(std::deque<Answer>(50, std::unexpected("failed connecting"))));
    hooks->queue("app.started", json::object());
    EXPECT_FALSE(hooks->idle_within(30ms));
    const Status s = hooks->status();
    EXPECT_EQ(s.waiting, 1u);
    ASSERT_TRUE(s.targets.at(0).last_error);
    // Only the beginning is compared, since the number of tries depends on timing.
    EXPECT_TRUE(s.targets[0].last_error->starts_with("failed connecting; tried "))
        << *s.targets[0].last_error;
  }
  // Read after the block has destroyed Hooks, so the worker can no longer change the file.
  EXPECT_EQ(kept().at("deliveries").size(), 1u);
  auto post = std::make_shared<Scripted>();
  auto hooks = start(post);
  hooks->queue("jam.started", json::object());
  ASSERT_TRUE(hooks->idle_within(10s));
  ASSERT_EQ(post->seen().size(), 2u);
  EXPECT_EQ(json::parse(post->seen()[0].body).at("event"), "app.started");
  EXPECT_EQ(json::parse(post->seen()[0].body).at("id"), 1);
  // The restarted outbox goes on from its stored next id, so the new event gets 2, after the
  // loaded one.
  EXPECT_EQ(json::parse(post->seen()[1].body).at("id"), 2);
}

TEST_F(HooksTest, GivesUpWhatIsTooOldAndSetsABrokenOutboxAside) {
  // Queued at second 1 of Unix time, so it is far past the age limit and goes before any post; its
  // three earlier tries play no part.
  std::ofstream(outbox_) << R"({"next": 8, "deliveries": [{"id": 7, "event": "jam.ended", "body": "{}",
                              "queued": 1, "tries": 3}]})";
  {
    auto post = std::make_shared<Scripted>();
    auto hooks = start(post);
    ASSERT_TRUE(hooks->idle_within(10s));
    EXPECT_TRUE(post->seen().empty());
    // The default limit of 24 hours, in seconds.
    EXPECT_EQ(hooks->status().targets.at(0),
              (TargetStatus{0, 1, "still unsent 86400 s after it was queued"}));
  }
  std::ofstream(outbox_) << "{not json";
  notes_.clear();
  auto post = std::make_shared<Scripted>();
  auto hooks = start(post);
  // Already there without waiting, because the outbox is read inside the constructor.
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_TRUE(notes_[0].starts_with("webhooks: the outbox " + outbox_.string() + " could not be read ("))
      << notes_[0];
  EXPECT_EQ(*ovanti_base::read_all(outbox_.string() + ".broken"), "{not json");
  hooks->queue("app.started", json::object());
  ASSERT_TRUE(hooks->idle_within(10s));
  // The fresh outbox counts from 1 again, although the earlier file had reached 8.
  EXPECT_EQ(json::parse(post->seen().at(0).body).at("id"), 1);
}

TEST_F(HooksTest, AReceiverThatHangsHoldsNothingBackAtTheEnd) {
  Policy policy = fast();
  policy.most_waiting = 2;
  auto post = std::make_shared<Scripted>(std::deque<Answer>{}, true);
  auto hooks = start(post, policy);
  // The loop below waits until the post has begun, so that "a" is surely under way when the others
  // arrive.
  hooks->queue("a", json::object());
  while (post->seen().empty()) std::this_thread::sleep_for(1ms);
  // With a limit of 2, "c" pushes out "b" and "d" pushes out "c", while "a" stays in front.
  for (const char* e : {"b", "c", "d"}) hooks->queue(e, json::object());
  EXPECT_FALSE(hooks->idle_within(20ms));
  const Status s = hooks->status();
  EXPECT_EQ(s.waiting, 2u);
  EXPECT_EQ(s.targets.at(0).given_up, 2u);
  // The one under way is the one kept: the oldest after it went.
  std::vector<std::string> kept_events;
  const json outbox = kept();
  for (const json& d : outbox.at("deliveries")) kept_events.push_back(d.at("event"));
  EXPECT_EQ(kept_events, (std::vector<std::string>{"a", "d"}));
  hooks.reset();  // returns: the post under way is cut
  // The post that was cut counts as neither sent nor given up, so "a" is still kept beside "d".
  EXPECT_EQ(kept().at("deliveries").size(), 2u);
}

}  // namespace
}  // namespace ovanti_hooks
