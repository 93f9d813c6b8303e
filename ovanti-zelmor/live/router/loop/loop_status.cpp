// The router loop's once-a-second report and the destinations' status.
#include "ovanti-zelmor/live/router/loop/hub.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/live/router/loop/loop_common.hpp"

namespace zelmor::router {

using namespace loop_detail;

// Turns the loop's running counters and its destinations' state into output for people and the
// console. The report compares counters with values saved in `stats_`, printing a line of rates
// and, at most once a minute, logging a warning that sums up new drops. The status pass builds one
// row per static destination from its connection, RTP sender and MIDI outputs, logs changes of
// state, then sends the rows to the console tap. `stats_` carries the memory between calls, so
// each baseline is updated only after its difference has been taken.
void Loop::report(Clock::duration elapsed, DropCounts drops) {
  const std::uint64_t malformed = drops.malformed;
  std::uint64_t tape_drops = tape_drops_;
  std::uint64_t held = 0;
  for (const Tape& t : tapes_) {
    tape_drops += t.tape.dropped();
    // Starting from the end means a tape without readers holds nothing. With the end at 100 and
    // readers at 70 and 90, the slowest reader leaves 30 held.
    std::uint64_t oldest = t.tape.end();
    for (const auto& c : t.tape.readers()) oldest = std::min(oldest, c.pos);
    held += t.tape.end() - oldest;
  }
  const std::uint64_t console_drops = setup_.console ? setup_.console->tap->drops() : 0;
  // The order here must match `labels`, and `stats_.last` and `stats_.window` use the same
  // indexes. Inserting or moving an entry in one list alone would put counts under the wrong text.
  const std::array<std::uint64_t, 9> current{
      malformed,        stats_.failed_rounds, setup_.audio ? setup_.audio->overflows() : 0,
      tape_drops,       console_drops,        stats_.refused,
      stats_.no_action, drops.overflow,       drops.kernel};
  static constexpr std::array<std::string_view, 9> labels{
      "malformed packet(s)",
      "failed send round(s)",
      "audio overflow(s)",
      "delay-line drop(s)",
      "console drop(s)",
      "refused /zelmor/local/… message(s) from the network",
      "/zelmor/action/… message(s) naming no action",
      "packet(s) dropped: the router's input queue was full",
      "packet(s) dropped by the system: the receive buffer was full"};
  for (std::size_t i = 0; i < current.size(); ++i) {
    // A count below its last value is taken as having restarted from zero, so 50 followed by 3
    // adds 3 instead of wrapping round to a huge unsigned number.
    std::uint64_t growth = current[i] >= stats_.last[i] ? current[i] - stats_.last[i] : current[i];
    stats_.window[i] += growth;
    stats_.last[i] = current[i];
  }
  const Instant now = Clock::now();
  // The first drop is reported at once, later ones at least 60 s after the previous warning.
  // Growth in between stays in the window and is included in the next one.
  if (!stats_.last_summary || now - *stats_.last_summary >= 60s) {
    std::string list;
    for (std::size_t i = 0; i < current.size(); ++i) {
      if (stats_.window[i] == 0) continue;
      if (!list.empty()) list += ", ";
      list += fmt::format("{} {}", stats_.window[i], labels[i]);
    }
    if (!list.empty()) {
      std::string period =
          stats_.last_summary
              ? fmt::format("in the last {} s",
                            std::chrono::duration_cast<std::chrono::seconds>(now - *stats_.last_summary).count())
              : std::string("since start");
      // Cleared only when a warning is written. A quiet stretch leaves `last_summary` alone, so
      // the next warning's period reaches back to the previous warning.
      stats_.window.fill(0);
      stats_.last_summary = now;
      logger::warn(hub_target, "hub: {} {} (ovanti-zelmor run --stats shows the per-second counts)", list,
                   period);
    }
  }
  if (!setup_.no_stats) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    std::string audio;
    if (setup_.audio) {
      const std::uint64_t packets = setup_.audio->packets();
      audio = fmt::format(" audio={:.1f}pkt/s audio_ovf={}", static_cast<double>(packets - stats_.audio_at_print) / seconds,
                          setup_.audio->overflows());
      stats_.audio_at_print = packets;
    }
    std::string delay = tape_drops != 0 || held != 0 ? fmt::format(" delayed={} delay_drop={}", held, tape_drops) : "";
    std::string console = setup_.console ? fmt::format(" console_drop={}", console_drops) : "";
    // Growth since the last report, held at zero if the counter went backwards: 5 now against 8
    // before gives 0.
    auto since_report = [](std::uint64_t now_count, std::uint64_t at_report) {
      return now_count - std::min(now_count, at_report);
    };
    // Present once any packet was dropped for a full queue or buffer.
    std::string in_drops = drops.overflow != 0 || drops.kernel != 0
                               ? fmt::format(" overflow={} kernel_drop={}",
                                             since_report(drops.overflow, stats_.overflow_at_report),
                                             since_report(drops.kernel, stats_.kernel_at_report))
                               : "";
    // `malformed`, `overflow` and `kernel_drop` are growth since the last report, while
    // `send_errors`, `delay_drop`, `console_drop` and `audio_ovf` are totals.
    std::string line = fmt::format(
        "devices={} in={:.0f}/s out={:.0f}/s{}{}{} malformed={}{} send_errors={}\n", router_.devices().size(),
        static_cast<double>(stats_.in) / seconds, static_cast<double>(stats_.out) / seconds, audio, delay,
        console, since_report(malformed, stats_.malformed_at_report), in_drops, stats_.failed_rounds);
    if (setup_.print) {
      setup_.print(line);
    } else {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
  }
  // Reset even when the line is not printed, so `in` and `out` cover one report interval only.
  stats_.in = 0;
  stats_.out = 0;
  stats_.malformed_at_report = malformed;
  stats_.overflow_at_report = drops.overflow;
  stats_.kernel_at_report = drops.kernel;
}

reach::MidiView Loop::midi_view(std::string_view dest) const {
  reach::MidiView view;
  const auto config = std::ranges::find(dests_, dest, &config::DestConfig::name);
  if (config != dests_.end()) view.port = config->target_shown();
  // The loop does not stop at a match: if several outputs of one destination fail, the last one's
  // error is shown. An output without its own error text gets its name plus a short reason.
  for (const zelmor_api::state::MidiOutput& out : opened_->midi_outputs->get()) {
    if (out.dest != dest) continue;
    using State = zelmor_api::state::MidiOutputState;
    if (out.state == State::missing || out.state == State::failed)
      view.error = out.error.value_or(out.name + (out.state == State::missing ? " not found" : " does not open"));
  }
  return view;
}

void Loop::publish_status(Instant now) {
  // The static streams' senders, by address; a busy lock tries again next turn.
  std::map<SockAddr, reach::Reach> audio;
  if (setup_.audio) {
    auto read = setup_.audio->reach_with(now);
    if (!read) {
      // Leaving before `last_status_` moves means the next completed pass measures its rates over
      // the whole time since the last published one.
      status_dirty_ = true;
      return;
    }
    audio = std::move(*read);
  }
  status_dirty_ = false;
  const Instant previous = last_status_;
  last_status_ = now;
  std::set<SockAddr> resolved;
  for (const auto& s : router_.statics()) {
    if (s.addr) resolved.insert(*s.addr);
  }
  // Connections to addresses that no static destination resolves to any more are dropped before
  // polling. Destinations sharing an address share one connection.
  std::erase_if(reach_, [&](const auto& kv) { return !resolved.contains(kv.first); });
  for (auto& [addr, conn] : reach_) conn->poll(now);
  std::vector<reach::DestStatus> rows;
  for (const auto& s : router_.statics()) {
    const reach::Conn* conn = nullptr;
    float rate = 0;
    if (s.addr) {
      auto found = reach_.find(*s.addr);
      if (found != reach_.end()) {
        conn = found->second.get();
        rate = published_a_.of(*s.addr, conn->reach().sent, now, previous);
      }
    }
    std::optional<reach::RtpView> rtp;
    // The view exists even without an address or a matching sender; its rate and live state then
    // stay at their defaults.
    if (s.sends_rtp && s.rtp_port != 0) {
      rtp.emplace().port = s.rtp_port;
      if (s.addr) {
        // Audio senders are keyed by the destination's IP with its RTP port, not by the port in
        // `s.addr`.
        const SockAddr at{s.addr->ip, s.rtp_port};
        if (auto sender = audio.find(at); sender != audio.end()) {
          rtp->rate = published_b_.of(at, sender->second.sent, now, previous);
          rtp->live = sender->second;
        }
      }
    }
    reach::DestView view = s.view();
    if (s.midi) view.midi = midi_view(s.name);
    reach::DestStatus row = reach::status(view, conn ? &conn->reach() : nullptr, rtp, now, rate);
    auto prev = stats_.logged.find(row.name);
    // The second value records that a warning for this destination really reached the log.
    const bool prev_warned = prev != stats_.logged.end() && prev->second.second;
    // A MIDI port's output says itself why it does not open.
    const bool quiet = (row.lookup == "failed" && (!row.addr || row.state == "warn")) || row.lookup == "no_host" ||
                       view.midi.has_value();
    // The mark survives moves between "warn" and "error" and is lost in any other state. "Sending
    // again" therefore never follows a problem that was not logged.
    bool warned = prev_warned && (row.state == "warn" || row.state == "error");
    if (row.state == "ok") {
      if (prev_warned) logger::info(hub_target, "destination {}: sending again", row.name);
    } else if (row.state == "warn" || row.state == "error") {
      // Only a change of state is announced, so a lasting "warn" is not repeated each pass, but
      // "warn" turning into "error" is put to the log again.
      const bool same = prev != stats_.logged.end() && prev->second.first == row.state;
      if (!same && !quiet) {
        auto said = stats_.hush.say("dest " + row.name, now);
        if (said.let_through) {
          warned = true;
          logger::warn(hub_target, "destination {} ({}): {}{}", row.name, row.target, row.detail,
                       said.suffix());
        }
      }
    }
    // Stored even when the line was held back, and before the row is moved from below.
    stats_.logged[row.name] = {row.state, warned};
    rows.push_back(std::move(row));
  }
  // Must run while `rows` still holds its contents. A destination that is removed and later
  // returns starts with no logged history.
  std::erase_if(stats_.logged, [&](const auto& kv) {
    return std::none_of(rows.begin(), rows.end(), [&](const auto& r) { return r.name == kv.first; });
  });
  // Sent whether or not anything observes the live feed: the plane takes
  // each as its periodic look at the running setup (devices that came or
  // went, MIDI filters to adopt, video sources, a machine that slept), which
  // a hub with no page, window or OSCQuery client needs as much as one with.
  if (setup_.console) setup_.console->tap->send(event::DestStatus{std::move(rows)});
}

}  // namespace zelmor::router
