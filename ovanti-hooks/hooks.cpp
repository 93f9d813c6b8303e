/*
 * Hands deliveries from callers to one worker thread through a deque whose front is the one in
 * hand. queue() appends, trims and saves under the mutex, then wakes run(), which posts the front
 * with the mutex released and takes it again to pop it, give it up or set a back-off. Both save
 * the whole deque before they let the mutex go, so the outbox file follows what is in memory. The
 * constructor loads that file before it starts the worker, and the destructor joins the worker
 * before the state is freed.
 */
#include "ovanti-hooks/hooks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "ovanti-base/file.hpp"
#include "ovanti-base/json.hpp"
#include "ovanti-base/json_read.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-hooks/sign.hpp"

namespace ovanti_hooks {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct Delivery {
  std::uint64_t id = 0;
  std::string event;
  std::string body;
  std::int64_t queued = 0;
  std::uint32_t tries = 0;
};

// Wall-clock seconds, since ages are measured across restarts and the value is sent to the
// receiver; back-offs use the steady clock instead.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An answer worth trying again: the receiver may take it later.
bool passing(unsigned status) {
  // A 503 is true and leads to a retry; a 404 is false and ends the delivery, and so does a 302,
  // as redirects are not followed.
  return status == 408 || status == 425 || status == 429 || status >= 500;
}

// Rounds up, so a short wait never reads as zero: 5 ms gives "1 s", 2000 ms "2 s" and 2001 ms "3
// s".
std::string seconds_text(std::chrono::milliseconds d) {
  return fmt::format("{} s", (d.count() + 999) / 1000);
}

// Written beside the outbox, flushed and renamed in: a reader sees the old
// outbox or the whole new one. Owner-only: it holds what the hub said.
std::optional<std::string> write_beside(const fs::path& path, const std::string& text) {
  // In the same directory as the outbox, so the rename stays within one file system and can
  // replace the file in one step.
  const fs::path saving = path.string() + ".saving";
  const int fd = ::open(saving.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fmt::format("writing {}: {}", saving.string(), std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    // write() may take fewer bytes than asked, so the loop goes on from what is done; a signal
    // that interrupts it before any byte is not an error.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close(), which may change errno.
      const int e = errno;
      ::close(fd);
      return fmt::format("writing {}: {}", saving.string(), std::strerror(e));
    }
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  if (std::rename(saving.c_str(), path.c_str()) != 0)
    return fmt::format("replacing {}: {}", path.string(), std::strerror(errno));
  return std::nullopt;
}

}  // namespace

// The members above the mutex are set before the worker starts and not changed afterwards, so
// request() and the post may read them without the lock. The ones below it, the worker aside, are
// guarded by it once the worker runs.
struct Hooks::State {
  fs::path outbox;
  Target target;
  Policy policy;
  std::shared_ptr<const Post> post;
  Note note;

  mutable std::mutex mutex;
  // The "any" kind, because its waits can take a stop token and so end when the worker is asked to
  // stop.
  std::condition_variable_any changed;
  std::deque<Delivery> waiting;
  std::uint64_t next_id = 1;
  TargetStatus counts;
  bool busy = false;
  std::chrono::steady_clock::time_point next_try{};
  std::jthread worker;

  // Often called with the mutex held, so a note must not call back into this Hooks: it would wait
  // for a lock its own thread holds.
  void say(std::string_view words) const {
    if (note) note(words);
  }

  void load() {
    std::error_code missing;
    // No file is the normal first start, with an empty deque and ids from 1, and earns no note.
    if (!fs::exists(outbox, missing)) return;
    auto text = ovanti_base::read_all(outbox);
    std::optional<std::string> why;
    if (!text) {
      why = text.error().to_string();
    } else if (auto read = ovanti_base::read_json(*text); !read) {
      why = read.error().message();
    } else {
      try {
        const json& j = *read;
        next_id = j.at("next").get<std::uint64_t>();
        for (const json& d : j.at("deliveries"))
          waiting.push_back({d.at("id").get<std::uint64_t>(), d.at("event").get<std::string>(),
                             d.at("body").get<std::string>(), d.at("queued").get<std::int64_t>(),
                             d.at("tries").get<std::uint32_t>()});
      } catch (const json::exception& e) {
        why = e.what();
        // An entry that fails part way may follow good ones already pushed; all are dropped, so
        // the state matches the fresh outbox that replaces this one.
        waiting.clear();
        next_id = 1;
      }
    }
    if (!why) return;
    const fs::path aside = outbox.string() + ".broken";
    std::error_code ec;
    fs::rename(outbox, aside, ec);
    say(fmt::format("webhooks: the outbox {} could not be read ({}); set aside as {}", outbox.string(), *why,
                    aside.string()));
  }

  // Under the lock.
  void save() const {
    json deliveries = json::array();
    for (const Delivery& d : waiting)
      deliveries.push_back(
          {{"id", d.id}, {"event", d.event}, {"body", d.body}, {"queued", d.queued}, {"tries", d.tries}});
    // A failed save is only noted: the deliveries are still in memory and sending goes on from
    // there.
    if (auto failed = write_beside(outbox, json{{"next", next_id}, {"deliveries", deliveries}}.dump()))
      say(fmt::format("webhooks: the outbox is not kept: {}", *failed));
  }

  // Under the lock: the head given up, with why.
  void give_up(std::string why) {
    say(fmt::format("webhooks: {} #{} given up: {}", waiting.front().event, waiting.front().id, why));
    counts.given_up += 1;
    counts.last_error = std::move(why);
    waiting.pop_front();
    // The clock's epoch, already past: the back-off belonged to the delivery just removed, and the
    // next one starts without it.
    next_try = {};
  }

  // Built anew for each try, so the timestamp and the signature over it are fresh while the body
  // stays the same bytes.
  Request request(const Delivery& d) const {
    const std::string timestamp = std::to_string(unix_now());
    Request r;
    r.url = target.url;
    r.body = d.body;
    r.timeout = policy.timeout;
    r.headers = {{"X-Hook-Device", target.device},
                 {"X-Timestamp", timestamp},
                 {"X-Signature", signature(target.secret, timestamp, d.body)}};
    return r;
  }

  void run(std::stop_token stop) {
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
      if (waiting.empty()) {
        changed.wait(lock, stop, [&] { return !waiting.empty(); });
        continue;
      }
      if (std::chrono::steady_clock::now() < next_try) {
        // The predicate is always false, so new events do not cut the back-off short; only the
        // time or a stop ends it.
        changed.wait_until(lock, stop, next_try, [] { return false; });
        continue;
      }
      // Checked before each try, so a delivery that ages out during its back-off goes when the
      // back-off ends. With the default 86400 s, an age of exactly 86400 is still sent and 86401
      // is given up.
      if (unix_now() - waiting.front().queued > policy.max_age.count()) {
        give_up(fmt::format("still unsent {} after it was queued", seconds_text(policy.max_age)));
        save();
        changed.notify_all();
        continue;
      }
      // A copy, because queue() may erase from the deque during the post, which invalidates
      // references into it.
      Delivery d = waiting.front();
      busy = true;
      lock.unlock();
      Answer answer = post->post(request(d), stop);
      lock.lock();
      busy = false;
      // After a stop the answer is not looked at: the head stays in the outbox with its old count
      // of tries and is sent at the next start under the same id.
      if (stop.stop_requested()) break;
      // Still the delivery just posted, since queue() does not remove the front while busy is set.
      Delivery& head = waiting.front();
      head.tries += 1;
      if (answer && *answer >= 200 && *answer < 300) {
        counts.sent += 1;
        counts.last_error.reset();
        waiting.pop_front();
        next_try = {};
      } else if (answer && !passing(*answer)) {
        give_up(fmt::format("the receiver refused it with HTTP {}", *answer));
      } else {
        // With the defaults the waits run 2 s, 4 s, 8 s and so on to 256 s at the eighth failure,
        // then 300 s. The cap of 20 keeps the shift valid however many tries there are.
        const unsigned shift = std::min<std::uint32_t>(head.tries - 1, 20);
        const std::chrono::milliseconds wait =
            std::min(policy.longest_retry, policy.first_retry * (std::int64_t{1} << shift));
        const std::string why =
            answer ? fmt::format("the receiver answered HTTP {}", *answer) : answer.error();
        counts.last_error = fmt::format("{}; tried {} {}, again in {}", why, head.tries,
                                        head.tries == 1 ? "time" : "times", seconds_text(wait));
        say(fmt::format("webhooks: {} #{} not delivered: {}", head.event, head.id, *counts.last_error));
        next_try = std::chrono::steady_clock::now() + wait;
      }
      save();
      changed.notify_all();
    }
    busy = false;
    changed.notify_all();
  }
};

Hooks::Hooks(fs::path outbox, Target target, Policy policy, std::shared_ptr<const Post> post, Note note,
             TargetStatus counts)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.outbox = std::move(outbox);
  s.target = std::move(target);
  s.policy = policy;
  s.post = std::move(post);
  s.note = std::move(note);
  s.counts = std::move(counts);
  // Needs no lock, as the worker does not exist yet.
  s.load();
  s.worker =
      ovanti_base::threads::spawn("ovanti-hooks delivery", [&s](std::stop_token stop) { s.run(stop); });
}

Hooks::~Hooks() {
  state_->worker.request_stop();
  // Assigning an empty thread joins the old one, so run() has returned before the state it uses
  // goes.
  state_->worker = {};
}

void Hooks::queue(std::string_view event, const json& data) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  Delivery d;
  d.id = s.next_id++;
  d.event = std::string(event);
  d.queued = unix_now();
  // Serialised once and kept as text, so each retry, even after a restart, sends identical bytes.
  d.body = json{{"event", d.event}, {"id", d.id}, {"queued", d.queued}, {"data", data}}.dump();
  s.waiting.push_back(std::move(d));
  // A limit of 0 counts as 1; otherwise a new event would be dropped as soon as it was queued.
  while (s.waiting.size() > std::max<std::size_t>(s.policy.most_waiting, 1)) {
    // The head may be under way: the oldest one not being sent goes.
    if (s.busy) {
      // Exists because the loop runs only with two or more waiting. give_up() would not do here:
      // it pops the front, which the worker is still posting. With a limit of 1, the event dropped
      // is the one just queued.
      Delivery& dropped = s.waiting[1];
      s.say(fmt::format("webhooks: {} #{} given up: {} more were waiting", dropped.event, dropped.id,
                        s.policy.most_waiting));
      s.counts.given_up += 1;
      s.counts.last_error =
          fmt::format("more than {} events were waiting: the oldest were given up", s.policy.most_waiting);
      s.waiting.erase(s.waiting.begin() + 1);
    } else {
      s.give_up(
          fmt::format("more than {} events were waiting: the oldest were given up", s.policy.most_waiting));
    }
  }
  s.save();
  s.changed.notify_all();
}

Status Hooks::status() const {
  std::lock_guard lock(state_->mutex);
  // The number waiting includes a delivery under way, which is popped only after its answer.
  return Status{{state_->counts}, state_->waiting.size()};
}

bool Hooks::idle_within(std::chrono::milliseconds wait) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  return s.changed.wait_for(lock, wait, [&] { return s.waiting.empty() && !s.busy; });
}

}  // namespace ovanti_hooks
