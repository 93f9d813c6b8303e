/*
 * Filters log lines, formats them and writes them to standard error. write() is the centre: an
 * ordinary thread formats and writes its line itself, while a thread found to be real-time pushes
 * it into the HandOff ring, which the detached log thread or a caller of flush() drains into the
 * same write_through. All of this shares one State that is never destroyed, and init() fills it in
 * once. Before init() there is no ring, so lines are written directly under the default filter.
 * Hush stands apart and only tells its caller whether a repeated line is due.
 */
#include "ovanti-zelmor/shell/logger/logger.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "ovanti-base/text.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-base/utc.hpp"
#include "ovanti-rt/log.hpp"
#include "ovanti-rt/realtime.hpp"

namespace zelmor::logger {

using ovanti_base::Error;
using ovanti_base::Result;

// The switch has no default label, so a compiler can warn when a level is added and not named
// here.
std::string_view name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "OFF";
}

namespace {

// An empty result is no error in itself: Filter::parse uses it to tell a bare level from a bare
// target.
std::optional<Level> level_named(std::string_view text) {
  const std::string lower = ovanti_base::text::lower_ascii(text);
  if (lower == "off") return Level::Off;
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

using ovanti_base::text::trim_ascii;

// "zelmor::quit" covers itself and "zelmor::quit::…", not "zelmor::quitter".
bool covers(std::string_view directive, std::string_view target) {
  // The prefix test alone would let "zelmor::quit" match "zelmor::quitter"; what follows the
  // prefix must be nothing or "::".
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

}  // namespace

Filter::Filter() = default;

// For example, "warn,zelmor::quit=debug" sets the default to Warn and adds one target at Debug.
// Only a directive with '=' can be refused, for an unknown level or an empty target; a bare word
// that is no level counts as a target.
Result<Filter> Filter::parse(std::string_view directives) {
  Filter filter;
  bool saw_default = false;
  bool saw_target = false;
  std::size_t at = 0;
  // The last directive has no comma after it, so `comma` becomes size() and `at` becomes size() +
  // 1, which ends the loop. Empty text makes one pass, adds nothing and leaves the default at
  // Info.
  while (at <= directives.size()) {
    std::size_t comma = directives.find(',', at);
    if (comma == std::string_view::npos) comma = directives.size();
    std::string_view directive = trim_ascii(directives.substr(at, comma - at));
    at = comma + 1;
    if (directive.empty()) continue;
    std::size_t equals = directive.find('=');
    if (equals == std::string_view::npos) {
      if (auto level = level_named(directive)) {
        filter.default_ = *level;
        saw_default = true;
      } else {
        filter.targets_.emplace_back(std::string(directive), Level::Trace);
        saw_target = true;
      }
      continue;
    }
    std::string_view target = trim_ascii(directive.substr(0, equals));
    auto level = level_named(trim_ascii(directive.substr(equals + 1)));
    if (!level || target.empty()) return ovanti_base::fail("bad log directive " + ovanti_base::text::quoted(directive));
    filter.targets_.emplace_back(std::string(target), *level);
    saw_target = true;
  }
  // Directives that name targets only switch the rest off, as a filter that
  // asks for one module usually means.
  if (saw_target && !saw_default) filter.default_ = Level::Error;
  // Longest first lets enabled() stop at its first match. The stable sort keeps the given order
  // among equal lengths, so for "a=info,a=debug" the first one, info, wins.
  std::ranges::stable_sort(filter.targets_, [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const {
  // Off is the lowest value and would otherwise pass the comparison with any limit.
  if (level == Level::Off) return false;
  for (const auto& [name, limit] : targets_) {
    // The first covering target decides even when it refuses the line; the default is then not
    // asked. With a limit of Info (3), Warn (2) passes and Debug (4) does not.
    if (covers(name, target)) return level <= limit;
  }
  return level <= default_;
}

Level Filter::max_level() const {
  Level most = default_;
  for (const auto& [name, limit] : targets_) most = std::max(most, limit);
  return most;
}

Config Config::from_env() {
  Config config;
  // An unset variable leaves the field empty, and init() then keeps the default filter.
  if (const char* value = std::getenv("ZELMOR_LOG")) config.filter = value;
  if (const char* value = std::getenv("ZELMOR_LOG_STYLE")) config.style = value;
  return config;
}

std::string format_line(std::chrono::system_clock::time_point at, Level level, std::string_view target,
                        std::string_view message, bool styled) {
  // Padded before colouring, because the escape sequences would count towards the width and upset
  // the columns.
  std::string level_text = fmt::format("{:<5}", name(level));
  if (styled) {
    const char* colour = level == Level::Error  ? "\x1b[31m"
                         : level == Level::Warn ? "\x1b[33m"
                         : level == Level::Info ? "\x1b[32m"
                                                : "\x1b[36m";
    level_text = colour + level_text + "\x1b[0m";
  }
  std::string line = fmt::format("[{} {} {}] ", ovanti_base::utc::rfc3339(at), level_text, target);
  for (char c : message) {
    line.push_back(c);
    if (c == '\n') line.append("    ");
  }
  line.push_back('\n');
  return line;
}

// ---------------------------------------------------------------------------
// The hand-off queue: a bounded multi-producer multi-consumer ring in which
// each cell carries a sequence number. A producer claims the tail only when
// the cell's sequence says it is free (sequence == position); a consumer
// claims the head only when the cell is full (sequence == position + 1).
// The release store of the sequence publishes the cell's contents to the
// acquire load on the other side; no lock is ever taken.

struct HandOff::Cell {
  // Says whose turn the cell is. For position p it holds p when free, p + 1 once filled, and p +
  // 1024 after being emptied, which is the free mark for the next lap.
  std::atomic<std::size_t> sequence{0};
  Line line;
};

HandOff::HandOff(Sink sink) : sink_(std::move(sink)), cells_(new Cell[capacity]) {
  // Cell i is free for position i on the first lap. Relaxed order is enough while no other thread
  // can see the queue.
  for (std::size_t i = 0; i < capacity; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
}

// Defined here because deleting the cells needs the complete Cell type, which the header only
// declares.
HandOff::~HandOff() = default;

bool HandOff::push(Line line) {
  std::size_t position = tail_.load(std::memory_order_relaxed);
  for (;;) {
    Cell& cell = cells_[position % capacity];
    std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
    // The signed difference tells three cases apart. Position 1024 falls on cell 0: a sequence of
    // 1 there means the line from position 0 is still unread (difference -1023, full), and 1024
    // means it has been read (0, free). A positive difference means another producer took this
    // position, so the tail is loaded again.
    auto diff = static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position);
    if (diff == 0) {
      // Winning the exchange makes the cell this thread's alone until the release store below. A
      // failed exchange loads the current tail into `position`, and the loop tries again.
      if (tail_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
        cell.line = std::move(line);
        cell.sequence.store(position + 1, std::memory_order_release);
        return true;
      }
    } else if (diff < 0) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    } else {
      position = tail_.load(std::memory_order_relaxed);
    }
  }
}

bool HandOff::pop(Line& out) {
  std::size_t position = head_.load(std::memory_order_relaxed);
  for (;;) {
    Cell& cell = cells_[position % capacity];
    std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
    // The same test shifted by one, since a filled cell carries position + 1.
    auto diff = static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position + 1);
    if (diff == 0) {
      if (head_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
        out = std::move(cell.line);
        // Resets the cell whatever the move left in it, before the store below hands it to a
        // producer.
        cell.line = Line{};
        cell.sequence.store(position + capacity, std::memory_order_release);
        return true;
      }
    } else if (diff < 0) {
      // Either the queue is empty or a producer has claimed this cell and not finished filling it.
      // In the second case this line and those behind it wait for a later drain.
      return false;
    } else {
      position = head_.load(std::memory_order_relaxed);
    }
  }
}

void HandOff::drain() {
  Line line;
  while (pop(line)) sink_(line.level, line.target, line.message);
  // The exchange reads and clears the count in one step, so a loss is reported once even if two
  // threads drain together.
  if (std::uint64_t lost = dropped_.exchange(0, std::memory_order_relaxed); lost != 0) {
    sink_(Level::Warn, "zelmor::logger",
          fmt::format("{} line(s) logged on real-time threads were dropped: the logger fell behind", lost));
  }
}

// ---------------------------------------------------------------------------
// The installed logger.

namespace {

bool thread_is_marked_realtime();

struct State {
  Filter filter;
  bool styled = false;
  Writer writer = nullptr;
  // Asked on the calling thread by write(), so the answer must concern that thread.
  bool (*realtime_probe)() = &thread_is_marked_realtime;
  std::unique_ptr<HandOff> hand_off;
  std::mutex park_mutex;
  std::condition_variable park;
  std::atomic<bool> has_thread{false};
  std::atomic<bool> installed{false};
};

State& state() {
  static State* the_state = new State();  // never torn down: threads log until the end
  return *the_state;
}

thread_local bool t_marked_realtime = false;
bool thread_is_marked_realtime() { return t_marked_realtime || ovanti_rt::is_realtime(); }

// What the real-time primitives log goes through this logger, under their own targets.
void from_realtime_primitives(ovanti_rt::log::Level level, std::string_view target, std::string_view message) {
  // Levels other than error, warn and info arrive here as Debug.
  Level ours = level == ovanti_rt::log::Level::error  ? Level::Error
               : level == ovanti_rt::log::Level::warn ? Level::Warn
               : level == ovanti_rt::log::Level::info ? Level::Info
                                                      : Level::Debug;
  write(ours, target, message);
}

void write_through(Level level, std::string_view target, std::string_view message) {
  State& s = state();
  // The time is taken at writing, so a queued line bears the moment it was drained.
  std::string line = format_line(std::chrono::system_clock::now(), level, target, message, s.styled);
  if (s.writer) {
    s.writer(line);
    return;
  }
  // One write call per line, so lines of different threads never interleave.
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

bool styled_for(const std::optional<std::string>& style) {
  // An explicit style is checked first and so overrides NO_COLOR. Any other value, or none, needs
  // a terminal and an unset NO_COLOR; that variable counts as set even when it is empty.
  if (style == "always" || style == "1") return true;
  if (style == "never" || style == "0") return false;
  return ::isatty(STDERR_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr;
}

}  // namespace

Result<void> init(const Config& config) {
  State& s = state();
  Filter filter;
  if (config.filter) {
    // Parsed before `installed` is set, so that a bad filter leaves the process free to call
    // init() again.
    auto parsed = Filter::parse(*config.filter);
    if (!parsed) return std::unexpected(parsed.error().context("the log filter ZELMOR_LOG"));
    filter = *parsed;
  }
  // The exchange lets exactly one caller through, even when several call at once.
  if (s.installed.exchange(true)) return ovanti_base::fail("a logger is already installed in this process");
  s.filter = filter;
  s.styled = styled_for(config.style);
  // The ring must exist before the thread starts, because the thread uses it without a check.
  s.hand_off = std::make_unique<HandOff>(&write_through);
  ovanti_rt::log::set_sink(&from_realtime_primitives);
  try {
    std::thread([&s] {
      ovanti_base::threads::set_name("log");
      for (;;) {
        s.hand_off->drain();
        std::unique_lock lock(s.park_mutex);
        // write() notifies without taking park_mutex, so that a real-time thread never waits for
        // it. A wake can therefore be missed, and the time limit makes the thread look again after
        // about 250 ms.
        s.park.wait_for(lock, std::chrono::milliseconds(250));
      }
    }).detach();
    // Set only once the thread has started. If it can't start, init() still succeeds, and queued
    // lines wait for flush().
    s.has_thread = true;
  } catch (const std::system_error& e) {
    std::fprintf(stderr,
                 "logger: no thread of its own (%s); lines logged on real-time threads are kept until the next flush\n",
                 e.what());
  }
  return {};
}

bool enabled(Level level, std::string_view target) { return state().filter.enabled(level, target); }

void write(Level level, std::string_view target, std::string_view message) {
  State& s = state();
  // Checked here as well as in log(), since from_realtime_primitives calls write() directly.
  if (!s.filter.enabled(level, target)) return;
  if (s.hand_off && s.realtime_probe && s.realtime_probe()) {
    // A full ring drops the line and counts it; drain() reports the number later.
    if (s.hand_off->push(Line{level, std::string(target), std::string(message)}) && s.has_thread) s.park.notify_one();
    return;
  }
  write_through(level, target, message);
}

void flush() {
  // The calling thread does the writing. It may run beside the log thread, because the ring allows
  // several consumers.
  if (auto& hand_off = state().hand_off) hand_off->drain();
}

// The mark is thread-local and is not taken back anywhere here, so it lasts as long as the thread.
void mark_realtime() { t_marked_realtime = true; }
void set_writer_for_tests(Writer writer) { state().writer = writer; }
void set_filter_for_tests(const Filter& filter) { state().filter = filter; }

// ---------------------------------------------------------------------------

std::string Hush::Said::suffix() const {
  return held_back > 0 ? fmt::format(" ({} more since)", held_back) : std::string();
}

// The minute runs from the last line let through, not from the last attempt. If a key passes at 0
// s and is tried five times before 60 s, those five are held back, and a call at 60 s passes with
// held_back 5.
Hush::Said Hush::say(const std::string& key, Clock::time_point now) {
  using std::chrono::seconds;
  auto whole_minute_since = [now](Clock::time_point then) {
    // The cast drops fractions, so 59.9 s counts as 59 and is still held back.
    return std::chrono::duration_cast<seconds>(now - then) >= seconds(60);
  };
  if (auto found = keys_.find(key); found != keys_.end()) {
    Entry& entry = found->second;
    if (whole_minute_since(entry.last)) {
      entry.last = now;
      return {true, std::exchange(entry.held, 0)};
    }
    ++entry.held;
    return {false, 0};
  }
  // Reached only for a new key. Entries at least a minute old go first, as their next line would
  // pass anyway. If that frees nothing, the whole table is cleared to keep the limit, which also
  // forgets the held counts and lets those keys through again.
  if (keys_.size() >= max_keys) {
    std::erase_if(keys_, [&](const auto& item) { return whole_minute_since(item.second.last); });
    if (keys_.size() >= max_keys) keys_.clear();
  }
  keys_.emplace(key, Entry{now, 0});
  return {true, 0};
}

}  // namespace zelmor::logger
