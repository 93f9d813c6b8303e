/*
 * Brings the open audio outputs in line with the configured dests and keeps them playing.
 * `apply_dests` resolves each dest, then keeps, changes or opens its output and sets the dropped
 * ones fading. `close_left` and `close_stalled` are meant to be called over and over after it: the
 * first lets readers go when their fade is over, the second closes outputs whose callbacks stopped
 * and moves outputs between their mixes' tapes and their chain's. Settings and measurements pass
 * between this code and an output's readers through the atomics of one shared `OutputShared`. Once
 * the open outputs have changed, `target` tells the link and `repace` chooses the device that
 * paces the mix.
 */
#include "ovanti-zelmor/audio/monitor/outputs.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/audio/audio_dev/outputs.hpp"
#include "ovanti-zelmor/setup/inputs/source.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::monitor {

namespace {

// A name double-quoted with escapes, as messages show names.
using ovanti_base::text::q;

constexpr std::string_view log_target = "zelmor_hub::monitor";
// A mix's program tape: stereo.
constexpr std::uint32_t kFeedChannels = 2;
// How long an output that was left out keeps its readers after `stopped` is set; its fade has to
// fit in this time.
constexpr auto kFade = std::chrono::milliseconds(1100);
// A mix an output stops playing fades over 10 ms; its reader is let go
// once a device callback or two more have surely played the fade.
constexpr auto kMixFade = std::chrono::milliseconds(100);
// The patience for an output that has yet to play at all. One that has played gets `kStopped`, as
// a first callback may take far longer than the gap between two later ones.
constexpr auto kNeverPlayed = std::chrono::seconds(5);
// How much later than it need be at the least a hand-over between an
// output's readers begins.
constexpr std::uint64_t kHandOverAhead = 20'000'000;
constexpr auto kStopped = std::chrono::milliseconds(500);
constexpr auto kClockRetry = std::chrono::seconds(5);
// Both groups' leads start at 40 ms (the lead's own start) and stay within these.
constexpr std::uint64_t kLeadFloor = 20'000'000, kLeadCeiling = 250'000'000;

// Half away from zero, to 0.1.
float tenths(double value) {
  // For example 0.25 gives 0.3 and -0.25 gives -0.3.
  return static_cast<float>(std::round(value * 10.0) / 10.0);
}

// This program as an app list may name it: "this", or its executable by
// name or path.
bool is_this_program(const inputs::App& app) {
  if (app.is_self()) return true;
  static const std::filesystem::path exe = [] {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/exe", ignored);
  }();
  // A link that could not be read leaves the path empty. Without this check an app with an empty
  // name would compare equal to it and pass for this program.
  if (exe.empty()) return false;
  const std::string named = audio_dev::trim(*app.named);
  return ovanti_base::text::equal_ignoring_ascii_case(named, exe.filename().string()) ||
         named == exe.string();
}

// An app tap hears this hub unless it leaves it out.
bool hears_this_hub(const inputs::Tap& tap) {
  // With `all_except` the list names what is left out, so an empty list there hears this hub,
  // while an empty plain list hears nothing.
  const bool named = std::ranges::any_of(tap.apps, is_this_program);
  return tap.all_except ? !named : named;
}

}  // namespace

// Packs a dest's channels into one word, so that a callback reads the whole route in one atomic
// load. One channel is its own number; a pair has the first in the low 16 bits and the second in
// the high ones: {3, 4} gives 3 + 4 × 65536 = 262147. No channels and the plain pair {1, 2} both
// give 0, and entries past the second are ignored.
std::uint32_t route_of(const std::optional<std::vector<std::uint16_t>>& channels) {
  if (!channels || channels->empty()) return 0;
  const std::vector<std::uint16_t>& c = *channels;
  if (c.size() == 1) return c[0];
  if (c[0] == 1 && c[1] == 2) return 0;
  return static_cast<std::uint32_t>(c[0]) | (static_cast<std::uint32_t>(c[1]) << 16);
}

// Finds the sources that would record what the monitor plays on `device`. There are three ways
// round: an app tap that hears this program, a tap of the same output, and an input of the same
// name that is a known loopback device.
std::vector<MonitorLoop> loops(const std::string& device, bool device_is_default,
                               const std::vector<audio_dev::Device>& devices,
                               const std::vector<std::string>& loopbacks,
                               const std::vector<std::pair<std::string, std::string>>& sources) {
  std::vector<MonitorLoop> out;
  for (const auto& [channel, key] : sources) {
    const inputs::Capture capture = inputs::parse_key(key);
    if (const auto* tap = std::get_if<inputs::capture::AppTap>(&capture)) {
      if (hears_this_hub(tap->tap)) {
        out.push_back({channel, key, device,
                       fmt::format("{} taps this hub's own sound, which the monitor plays on {}: it would "
                                   "come back in",
                                   channel, q(device))});
      }
      continue;
    }
    const auto* picked = std::get_if<inputs::capture::Device>(&capture);
    if (!picked) continue;
    auto source = audio_dev::resolve(devices, inputs::split_pick(key).name);
    // A source whose device cannot be found now is passed over: it records nothing that could come
    // back.
    if (!source) continue;
    if (source->kind == audio_dev::Source::Kind::Output) {
      // An output source without a name is the default output, so it is a loop just when `device`
      // is the default at present.
      if (source->name == device || (source->name.empty() && device_is_default)) {
        out.push_back({channel, key, device,
                       fmt::format("{} taps {}, which the monitor plays on: it would come back in", channel,
                                   q(device))});
      }
    } else if (source->name == device && audio_dev::is_loopback(device, loopbacks)) {
      out.push_back(
          {channel, key, device,
           fmt::format("{} records {}, a loopback device the monitor plays into: it would come back in",
                       channel, q(device))});
    }
  }
  return out;
}

Outputs::Outputs(std::shared_ptr<OutputBackend> backend, MixFeeds feeds, worker::DeviceClock* clock,
                 std::function<std::uint64_t()> heartbeat, std::shared_ptr<audio_dev::IoBuffers> buffers,
                 std::shared_ptr<retry::Asks> asks, Settings settings, Clock::time_point now)
    : backend_(backend),
      feeds_(std::move(feeds)),
      clock_(clock),
      heartbeat_(std::move(heartbeat)),
      asks_(std::move(asks)),
      settings_(std::move(settings)),
      streams_(std::move(backend), clock, std::move(buffers)),
      beat_count_(heartbeat_ ? heartbeat_() : 0),
      beat_at_(now) {
  settings_.sample_clock = audio_dev::trim(settings_.sample_clock);
  // Each output is handed both leads, the second for live ones, so the outputs of a group share
  // one lead instead of each finding its own.
  for (auto& lead : leads_) lead = std::make_shared<worker::Lead>(kLeadFloor, kLeadCeiling);
}

Outputs::~Outputs() {
  fading_.clear();
  open_.clear();
  // With `open_` just emptied this hands the link an empty list, so it keeps no output that is
  // going away.
  target();
  leaving_.clear();
  hold_.reset();
  previous_hold_.reset();
  streams_.clock_on(std::nullopt);
}

std::vector<std::string> Outputs::open_names() const {
  std::vector<std::string> out;
  for (const Entry& e : open_) out.push_back(e.dest.name);
  return out;
}

std::vector<std::string> Outputs::leaving_names() const {
  std::vector<std::string> out;
  for (const Leaving& l : leaving_) out.push_back(l.dest.name);
  return out;
}

// Relaxed stores are enough: each flag stands alone, and a callback that sees the new route a
// moment before the new mute does no harm.
void Outputs::set_flags(worker::OutputShared& shared, const config::DestOut& dest) {
  shared.route.store(route_of(dest.channels), std::memory_order_relaxed);
  shared.muted.store(dest.mute, std::memory_order_relaxed);
  shared.live.store(dest.live, std::memory_order_relaxed);
}

void Outputs::heed_retries(Clock::time_point now) {
  // Taken and cleared in one step: a request made while this pass runs stays set for the next one.
  const bool all = retry_now_.exchange(false);
  for (auto& [device, entry] : retries_) {
    if (all && entry.backoff.failing()) entry.backoff.revive(now);
    if (asks_) entry.backoff.heed(asks_->since(entry.backoff.cursor, retry::Output{device}), now);
  }
}

std::string playing_line(const config::DestOut& dest, std::string_view device, std::uint32_t rate) {
  return fmt::format("dest {} → audio out {} ({} Hz), kind {}", dest.name, q(device), rate,
                     config::name_of(dest.kind));
}

// Opens `dest` on `device` and appends it to `open_`, or notes the failure under the device in
// `retries_`. Both ways out give a status, which is why callers dereference it unchecked.
// `bluetooth` is the caller's cache for one pass: the list is fetched at the first output that
// opens and used again for the others.
std::optional<DestStatus> Outputs::open_output(const config::DestOut& dest, const std::string& device,
                                               Clock::time_point now,
                                               std::optional<std::vector<std::string>>& bluetooth) {
  auto shared = std::make_shared<worker::OutputShared>();
  shared->lead = leads_[0];
  shared->live_lead = leads_[1];
  set_flags(*shared, dest);
  Open open;
  open.device = device;
  open.shared = shared;
  const std::optional<ovanti_mix::ProgramTape> own = chained(dest);
  open.chained = own.has_value();
  std::optional<std::string> failure = attach_readers(open, dest, own);
  if (failure) {
    // Some mixes may have got their reader before one failed; an output is opened with all of them
    // or not at all.
    open.attachments.clear();
    // An entry left by an earlier failure is kept as it is, so its backoff goes on from where it
    // was.
    auto [it, fresh] = retries_.try_emplace(device, Retry{{}, retry::Backoff(settings_.retry_base, true)});
    Retry& entry = it->second;
    entry.text = *failure + "; trying again";
    // Looked at before `failed` is called below, so a device that fails again and again is warned
    // about once and not at each try.
    if (!entry.backoff.failing())
      logger::warn(log_target, "audio out {} unavailable: {}", q(device), *failure);
    entry.backoff.failed(now);
    return DestStatus{dest.name,           false, {}, 0, retry::said(entry.text, entry.backoff.paused),
                      entry.backoff.paused};
  }
  retries_.erase(device);
  // Its own tape is written all along, read or not: when its chain comes,
  // the readers handed over to it find the tape's clock long settled, in
  // step with its mixes' to a fraction of a frame.
  if (chained_) chained_->reading(dest.name, true);
  if (!bluetooth) bluetooth = backend_->bluetooth();
  open.bluetooth = std::ranges::find(*bluetooth, device) != bluetooth->end();
  if (open.bluetooth) {
    logger::info(log_target,
                 "audio out: {} is Bluetooth: it never paces the mix unless [audio] sample_clock names it",
                 q(device));
  }
  // The reader's counter is new: callbacks that ran before this line already
  // count as played.
  open.count_at_open = open.seen_count = 0;
  open.seen_at = now;
  logger::info(log_target, "{}", playing_line(dest, device, open.rate));
  const std::uint32_t rate = open.rate;
  open_.push_back({dest, std::move(open)});
  return DestStatus{dest.name, true, device, rate, {}, false};
}

// Fills `open` with one reader for each mix, or with a single reader of `own` when that is given.
// The result is the failure's text, empty on success. After a failure `open` may hold part of the
// readers, and the caller has to drop them.
std::optional<std::string> Outputs::attach_readers(Open& open, const config::DestOut& dest,
                                                   const std::optional<ovanti_mix::ProgramTape>& own) {
  // An output with an active chain reads its own tape, its mixes summed at
  // their gains already.
  if (!own) {
    for (const auto& [mix, gain] : dest.mixes) {
      if (auto attached = attach_mix(open, dest, mix, gain, false); !attached)
        return attached.error().to_string();
    }
    return std::nullopt;
  }
  const std::uint64_t id = next_reader_id_++;
  auto attached = streams_.attach(
      open.device, id,
      [&](std::uint32_t rate, std::uint16_t channels) {
        open.channels = channels;
        return std::make_unique<worker::OutputReader>(own->reader(), kFeedChannels, rate, channels,
                                                      open.shared, 1.0f, settings_.sample_rate);
      },
      dest.buffer_frames);
  if (!attached) return attached.error().to_string();
  open.rate = attached->first;
  open.attachments.push_back(std::move(attached->second));
  open.reader_ids.push_back(id);
  return std::nullopt;
}

// False means that the mix has no tape: that is logged and passed over, and the output plays its
// other mixes. An error means that the device could not be attached to. On true, `attachments`,
// `reader_ids` and `levels` have each grown by one, so an index means the same reader in all
// three; `replay` depends on that.
ovanti_base::Result<bool> Outputs::attach_mix(Open& open, const config::DestOut& dest, const std::string& mix,
                                              float gain, bool fade_in) {
  std::optional<ovanti_tape::audio::TapeReader> feed = feeds_ ? feeds_(mix) : std::nullopt;
  if (!feed) {
    logger::warn(log_target, "audio out {}: no mix {}", q(dest.name), q(mix));
    return false;
  }
  // Shared with the reader, so that `replay` can change the gain while it plays instead of making
  // a new reader.
  auto level = std::make_shared<std::atomic<float>>(gain);
  const std::uint64_t id = next_reader_id_++;
  auto attached = streams_.attach(
      open.device, id,
      [&](std::uint32_t rate, std::uint16_t channels) {
        open.channels = channels;
        return std::make_unique<worker::OutputReader>(std::move(*feed), kFeedChannels, rate, channels,
                                                      open.shared, gain, settings_.sample_rate, level,
                                                      fade_in);
      },
      dest.buffer_frames);
  if (!attached) return std::unexpected(std::move(attached.error()));
  open.rate = attached->first;
  open.attachments.push_back(std::move(attached->second));
  open.reader_ids.push_back(id);
  open.levels.emplace_back(mix, std::move(level));
  return true;
}

// Changes the mixes an output plays without a break in those it keeps. Going from A and B to B and
// C, the reader of B moves to the first place with its new gain, C gets a reader that fades in,
// and A's level goes to 0 while its reader waits in `fading_`. On false `open` is as it was, and
// the readers made so far go with `gained`.
bool Outputs::replay(Open& open, const config::DestOut& dest, Clock::time_point now) {
  // The readers of the mixes it gains are made first: should one fail,
  // the output is opened afresh as before.
  Open gained;
  gained.device = open.device;
  gained.shared = open.shared;
  std::vector<bool> kept(open.levels.size(), false);
  std::vector<std::optional<std::size_t>> plays;
  for (const auto& [mix, gain] : dest.mixes) {
    std::optional<std::size_t> at;
    for (std::size_t k = 0; k < open.levels.size() && !at; ++k) {
      // A reader is matched once only, so a mix listed twice needs two readers.
      if (!kept[k] && open.levels[k].first == mix) at = k;
    }
    if (at) {
      kept[*at] = true;
    } else if (auto attached = attach_mix(gained, dest, mix, gain, true); !attached) {
      return false;
    }
    plays.push_back(at);
  }
  Open next;
  next.device = open.device;
  next.shared = open.shared;
  // `gained` has no entry for a mix without a tape, so it is walked by an index of its own and
  // compared by name. If X has no tape and Y has one, X meets Y at index 0 and is passed over,
  // then Y takes it.
  std::size_t fresh = 0;
  for (std::size_t i = 0; i < dest.mixes.size(); ++i) {
    if (const std::optional<std::size_t> k = plays[i]) {
      open.levels[*k].second->store(dest.mixes[i].second, std::memory_order_relaxed);
      next.attachments.push_back(std::move(open.attachments[*k]));
      next.reader_ids.push_back(open.reader_ids[*k]);
      next.levels.push_back(std::move(open.levels[*k]));
    } else if (fresh < gained.levels.size() && gained.levels[fresh].first == dest.mixes[i].first) {
      next.attachments.push_back(std::move(gained.attachments[fresh]));
      next.reader_ids.push_back(gained.reader_ids[fresh]);
      next.levels.push_back(std::move(gained.levels[fresh]));
      ++fresh;
    }
  }
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (kept[k]) continue;
    // The reader is not dropped here: it plays its way down to 0, and `close_left` lets it go
    // after `kMixFade`.
    open.levels[k].second->store(0.0f, std::memory_order_relaxed);
    fading_.push_back({std::move(open.attachments[k]), now});
  }
  open.attachments = std::move(next.attachments);
  open.reader_ids = std::move(next.reader_ids);
  open.levels = std::move(next.levels);
  // 0 means that no new reader was made, so the count already known stays.
  if (gained.channels != 0) open.channels = gained.channels;
  return true;
}

// Gives one status for each dest, in the order of `dests`. All names are resolved first, then the
// outputs no longer wanted are set aside, then each dest is changed in place or opened. The ones
// set aside begin to fade only after that.
std::vector<DestStatus> Outputs::apply_dests(const std::vector<config::DestOut>& dests,
                                             const std::vector<std::pair<std::string, std::string>>& sources,
                                             Clock::time_point now) {
  const std::vector<audio_dev::Device> devices = backend_->devices();
  std::optional<std::vector<std::pair<std::string, std::uint16_t>>> counts;
  std::vector<std::expected<std::string, std::string>> resolved;
  for (const config::DestOut& d : dests) {
    if (auto refused = backend_->refusal(d.device)) {
      resolved.push_back(std::unexpected(std::move(*refused)));
      continue;
    }
    auto device = audio_dev::resolve_output(devices, d.device);
    if (device && d.channels) {
      // Fetched at most once in a pass, and only when a dest names channels.
      if (!counts) counts = backend_->channel_counts();
      std::optional<std::uint16_t> count;
      for (const auto& [name, n] : *counts) {
        if (name == *device) count = n;
      }
      if (auto problem = audio_dev::check_channels(*d.channels, count))
        device = std::unexpected(fmt::format("{}: {}", *device, *problem));
    }
    resolved.push_back(std::move(device));
  }

  std::vector<Leaving> leaving;
  for (auto it = open_.begin(); it != open_.end();) {
    bool kept = false;
    for (std::size_t i = 0; i < dests.size() && !kept; ++i) {
      // The resolved device counts as well as the text: a dest whose wording is unchanged but now
      // stands for another device leaves the old one and is opened on the new one further down.
      kept = dests[i].name == it->dest.name && dests[i].device == it->dest.device && resolved[i] &&
             *resolved[i] == it->open.device;
    }
    if (kept) {
      ++it;
      continue;
    }
    leaving.push_back({std::move(it->dest), std::move(it->open), now});
    it = open_.erase(it);
  }

  std::vector<DestStatus> statuses;
  std::optional<std::vector<std::string>> bluetooth;
  std::optional<std::vector<std::string>> loopbacks;
  bool heeded = false;
  for (std::size_t i = 0; i < dests.size(); ++i) {
    const config::DestOut& d = dests[i];
    if (!resolved[i]) {
      statuses.push_back({d.name, false, {}, 0, resolved[i].error(), false});
      continue;
    }
    const std::string& device = *resolved[i];
    if (auto entry = std::ranges::find_if(open_, [&](const Entry& e) { return e.dest.name == d.name; });
        entry != open_.end()) {
      if (entry->dest.mixes != d.mixes || entry->dest.live != d.live) {
        // What it plays changed. `chained` hands the output's tape the new
        // mixes (which the worker fades in and out), which is all an output
        // through its chain needs; one that reads its mixes' tapes keeps the
        // readers of the mixes it keeps. A chain that came or went since the
        // last look hands the output over to readers of its other tape. A
        // reader that could not be made opens it anew on the same device.
        const bool through_chain = chained(d).has_value();
        // If only `live` differs, the mixes are equal and the readers stay; `set_flags` below does
        // the rest. If the chain came or went while an earlier hand-over still runs, this is false
        // and the output is opened anew.
        const bool reads_on =
            through_chain == entry->open.chained
                ? through_chain || entry->dest.mixes == d.mixes || replay(entry->open, d, now)
                : !handing_over(*entry->open.shared) && hand_over(entry->open, d, now);
        if (!reads_on) {
          // Taken out of `open_` first, because `open_output` appends to that vector and `entry`
          // would no longer hold. The old readers stay attached until the new ones have been made.
          Open previous = std::move(entry->open);
          open_.erase(entry);
          auto status = open_output(d, device, now, bluetooth);
          previous.attachments.clear();
          statuses.push_back(std::move(*status));
          continue;
        }
      }
      if (entry->dest.buffer_frames != d.buffer_frames) {
        // The readers play on; only the size wished for under their ids changes.
        for (std::uint64_t id : entry->open.reader_ids) streams_.wish(device, id, d.buffer_frames);
      }
      entry->dest = d;
      set_flags(*entry->open.shared, d);
      statuses.push_back({d.name, true, entry->open.device, entry->open.rate, {}, false});
      continue;
    }
    // Fetched when the first output is about to open and kept for the rest of the pass.
    if (!loopbacks) loopbacks = backend_->loopbacks();
    const bool is_default = std::ranges::any_of(
        devices, [&](const audio_dev::Device& x) { return x.is_default && x.name == device; });
    if (auto found = loops(device, is_default, devices, *loopbacks, sources); !found.empty()) {
      statuses.push_back({d.name, false, {}, 0, "a feedback loop: " + found.front().sentence, false});
      continue;
    }
    // Requests to retry are taken once in a pass, and only when an output is to be opened; if all
    // are open already, they wait for a later pass.
    if (!heeded) {
      heed_retries(now);
      heeded = true;
    }
    // A device that failed is left alone while its backoff is paused or its next time has not
    // come, and the status repeats the last failure.
    if (auto r = retries_.find(device); r != retries_.end() && r->second.backoff.failing() &&
                                        (r->second.backoff.paused || r->second.backoff.next > now)) {
      statuses.push_back({d.name,
                          false,
                          {},
                          0,
                          retry::said(r->second.text, r->second.backoff.paused),
                          r->second.backoff.paused});
      continue;
    }
    statuses.push_back(*open_output(d, device, now, bluetooth));
  }

  for (Leaving& l : leaving) {
    logger::info(log_target, "dest {}: audio out {} fading out", l.dest.name, q(l.open.device));
    l.open.shared->stopped.store(true, std::memory_order_relaxed);
    leaving_.push_back(std::move(l));
  }
  // These steps need `open_` in its final state: the link gets the new list, the clock its device,
  // and `align` is run for the delays it stores, its report being dropped.
  target();
  repace(now);
  (void)align();
  return statuses;
}

// Lets go what has faded out by `now` and returns when the next fade ends, so the caller knows
// when to come back; an empty result means that nothing is fading.
std::optional<Clock::time_point> Outputs::close_left(Clock::time_point now) {
  std::vector<Leaving> done;
  for (auto it = leaving_.begin(); it != leaving_.end();) {
    if (now - it->since >= kFade) {
      done.push_back(std::move(*it));
      it = leaving_.erase(it);
    } else {
      ++it;
    }
  }
  for (const Leaving& l : done) {
    logger::info(log_target, "dest {}: audio out {} closed", l.dest.name, q(l.open.device));
    // A dest of the same name may be open again, on another device for example. Its chain's tape
    // is then in use and must not be forgotten.
    const bool kept = std::ranges::any_of(open_, [&](const Entry& e) { return e.dest.name == l.dest.name; });
    if (chained_ && !kept) chained_->forget(l.dest.name);
  }
  done.clear();
  // `since` may lie in the future, as `hand_over` sets it; the difference is then negative and the
  // reader stays.
  std::erase_if(fading_, [&](const Fading& f) { return now - f.since >= kMixFade; });
  std::optional<Clock::time_point> next;
  for (const Leaving& l : leaving_) {
    if (!next || l.since + kFade < *next) next = l.since + kFade;
  }
  for (const Fading& f : fading_) {
    if (!next || f.since + kMixFade < *next) next = f.since + kMixFade;
  }
  return next;
}

std::vector<std::string> Outputs::close_stalled(Clock::time_point now) {
  // Without a heartbeat the count stands still and `beat_at_` keeps its first value, so no output
  // opened after that is found stalled.
  const std::uint64_t beat = heartbeat_ ? heartbeat_() : beat_count_;
  if (beat != beat_count_) {
    beat_count_ = beat;
    beat_at_ = now;
  }
  streams_.collect();
  follow_chains(now);
  std::vector<std::string> closed;
  for (auto it = open_.begin(); it != open_.end();) {
    Open& o = it->open;
    const std::uint64_t count = o.shared->renders.load(std::memory_order_relaxed);
    if (count != o.seen_count) {
      o.seen_count = count;
      o.seen_at = now;
    }
    // Silence is measured up to the last heartbeat seen, not up to `now`, so outputs are not
    // blamed while the heartbeat itself stands still. An output last seen playing at 10.0 s with a
    // beat at 10.6 s has been silent for 0.6 s and is closed; if the last beat came at 10.2 s it
    // stays at 0.2 s, however late this runs.
    const Clock::duration silent = std::max(beat_at_ - o.seen_at, Clock::duration::zero());
    const bool stalled = count == o.count_at_open ? silent >= kNeverPlayed : silent >= kStopped;
    if (!stalled) {
      ++it;
      continue;
    }
    logger::warn(log_target, "dest {}: audio out {} stopped playing; closed, opened again", it->dest.name,
                 q(o.device));
    closed.push_back(it->dest.name);
    // Closed without a fade, since a device that runs no callbacks could not play one. The next
    // `apply_dests` finds no open output of that name and opens it again.
    it = open_.erase(it);
  }
  if (!closed.empty()) target();
  repace(now);
  return closed;
}

void Outputs::set_clock(std::string_view name) {
  std::string trimmed = audio_dev::trim(name);
  if (trimmed == settings_.sample_clock) return;
  logger::info(log_target, "audio: the sample clock is to be {}",
               trimmed.empty() ? std::string("the device main plays on") : q(trimmed));
  previous_hold_.reset();
  // The device that paces now is held until `repace` has put the clock on another one.
  previous_hold_ = std::move(hold_);
  // An optional that was moved from still counts as set; without this reset `repace` would take
  // the new clock for held already.
  hold_.reset();
  settings_.sample_clock = std::move(trimmed);
  // Forgets the last try, so the new name is tried at the next `repace` without waiting out
  // `kClockRetry`.
  clock_tried_.reset();
}

// Chooses what paces the mix. A named sample clock is held open by itself, whether or not an
// output plays on it; with no name it is the first open output that is not Bluetooth.
void Outputs::repace(Clock::time_point now) {
  const std::string& wanted = settings_.sample_clock;
  // A clock that is held is not opened again, and one that failed is tried at most every
  // `kClockRetry`, however often this is called.
  if (!wanted.empty() && !hold_ && (!clock_tried_ || now - *clock_tried_ >= kClockRetry)) {
    clock_tried_ = now;
    auto device = audio_dev::resolve_output(backend_->devices(), wanted);
    std::string problem;
    if (!device) {
      problem = device.error();
    } else if (auto held = streams_.hold(*device, settings_.buffer_frames); !held) {
      problem = held.error().to_string();
    } else {
      hold_.emplace(std::move(*held));
    }
    if (!problem.empty()) {
      logger::warn(log_target,
                   "audio: the sample clock {} won't open ({}); the host clock paces the mix, trying again",
                   q(wanted), problem);
    }
  }
  // Stays empty when the named clock could not be held, or when no open output qualifies; then no
  // device paces the mix.
  std::optional<std::string> pacing;
  if (!wanted.empty()) {
    if (hold_) pacing = hold_->device();
  } else {
    for (const Entry& e : open_) {
      if (!e.open.bluetooth) {
        pacing = e.open.device;
        break;
      }
    }
  }
  streams_.clock_on(pacing);
  // Only now, with the clock already moved, may the former device be let go.
  previous_hold_.reset();
}

// Makes the outputs of a group sound together by delaying each to match the slowest; live outputs
// and the others are two groups. With latencies of 10 ms and 35 ms and no offsets, the first gets
// 25 ms of added delay and the second none. The delays are stored in each output's shared state,
// and the report with its health figures is returned.
std::vector<Aligned> Outputs::align() {
  struct Member {
    const Entry* entry;
    std::optional<std::uint64_t> latency;
    std::uint64_t total;
  };
  std::vector<Member> members;
  for (const Entry& e : open_) {
    std::optional<std::uint64_t> latency;
    // What the running stream reports comes first; 0 means that it has reported nothing, and the
    // backend is asked instead.
    if (std::uint64_t reported = e.open.shared->output_latency.load(); reported != 0) {
      latency = reported;
    } else if (auto l = backend_->latency(e.open.device); l && l->count() >= 0) {
      latency = static_cast<std::uint64_t>(l->count());
    }
    // Summed as a double because the offset may be negative: -20 ms with a latency of 5 ms is -15
    // ms, which becomes 0 below. The upper bound is tested with >= because the largest 64-bit
    // value rounds up as a double and could not be converted back.
    const double total =
        static_cast<double>(e.dest.offset_ms) * 1e6 + static_cast<double>(latency.value_or(0));
    const std::uint64_t clamped = total <= 0 ? 0
                                  : total >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : static_cast<std::uint64_t>(total);
    members.push_back({&e, latency, clamped});
  }
  std::vector<Aligned> out;
  for (const bool live : {false, true}) {
    std::uint64_t slowest = 0;
    for (const Member& m : members) {
      if (m.entry->dest.live == live) slowest = std::max(slowest, m.total);
    }
    for (const Member& m : members) {
      if (m.entry->dest.live != live) continue;
      worker::OutputShared& shared = *m.entry->open.shared;
      // Cannot wrap below zero, as `slowest` is the largest total of this same group.
      shared.added_delay.store(slowest - m.total, std::memory_order_relaxed);
      const std::uint64_t extra = shared.extra_delay.load(std::memory_order_relaxed);
      Aligned a;
      a.audio_out = m.entry->dest.device;
      a.device = m.entry->open.device;
      a.name = m.entry->dest.name;
      a.channels = m.entry->dest.channels;
      if (m.latency) a.latency_ms = static_cast<float>(static_cast<double>(*m.latency) / 1e6);
      // The delay shown includes `extra_delay`, which is read here but not set: 35 ms slowest, 5
      // ms extra and 10 ms of its own give 30 ms.
      a.delay_ms = static_cast<float>(static_cast<double>(slowest + extra - m.total) / 1e6);
      zelmor_api::monitor::OutputHealth& h = a.health;
      // All bits set is the mark that no smallest buffer has been noted yet; it is shown as 0.
      const std::uint32_t least = shared.buffer_min.load(std::memory_order_relaxed);
      h.buffer = {least == ~std::uint32_t{0} ? 0u : least, shared.buffer_max.load(std::memory_order_relaxed)};
      h.silent_frames = shared.short_frames.load(std::memory_order_relaxed);
      h.late_reads = shared.short_reads.load(std::memory_order_relaxed);
      h.ahead_ms = tenths(static_cast<double>(shared.output_latency.load(std::memory_order_relaxed)) / 1e6);
      h.lead_ms = static_cast<float>(static_cast<double>(shared.lead_in_use().lead()) / 1e6);
      h.drift_ppm = static_cast<float>(std::round(shared.rate_deviation.load(std::memory_order_relaxed)));
      h.jumps = shared.splices.load(std::memory_order_relaxed);
      h.jumped_frames = shared.splice_frames.load(std::memory_order_relaxed);
      h.stamp_jumps = shared.timing_jumps.load(std::memory_order_relaxed);
      h.worst_stamp_ms =
          tenths(static_cast<double>(shared.largest_timing_jump.load(std::memory_order_relaxed)) / 1e6);
      // The output's own stream is taken off the count; the test for 0 keeps the unsigned
      // subtraction from wrapping.
      const std::size_t streams = streams_.opened(m.entry->open.device);
      h.sharing = static_cast<std::uint32_t>(streams > 0 ? streams - 1 : 0);
      h.channels = m.entry->open.channels;
      out.push_back(std::move(a));
    }
  }
  return out;
}

// Null when no output of that name is open; one that is fading out is not found either.
std::shared_ptr<worker::OutputShared> Outputs::dest_shared(std::string_view name) const {
  for (const Entry& e : open_) {
    if (e.dest.name == name) return e.open.shared;
  }
  return nullptr;
}

// The list is sent at once, so a new link need not wait for the next change to learn of the open
// outputs.
void Outputs::set_link(std::shared_ptr<worker::OutputTargets> link) {
  link_ = std::move(link);
  target();
}

// Sends the whole list anew each time, so it has to run after outputs are added to or taken from
// `open_`. Outputs that are fading out are not in it.
void Outputs::target() {
  if (!link_) return;
  std::vector<worker::OutputTarget> targets;
  targets.reserve(open_.size());
  for (const Entry& e : open_) targets.push_back({e.dest.name, e.open.shared, e.dest.kind});
  link_->replace(std::move(targets));
}

void Outputs::set_chained(std::shared_ptr<worker::ChainedTapes> tapes, ChainedMix mix_of) {
  chained_ = std::move(tapes);
  chained_mix_ = std::move(mix_of);
}

// Gives the tape of the dest's chain, or nothing while the chain is not active. It is more than a
// question: a call also hands the present mixes and gains to the tape, even when it then returns
// nothing.
std::optional<ovanti_mix::ProgramTape> Outputs::chained(const config::DestOut& dest) {
  if (!chained_ || !chained_mix_) return std::nullopt;
  std::vector<worker::ChainedTapes::Mix> mixes;
  for (const auto& [mix, gain] : dest.mixes) {
    if (auto m = chained_mix_(mix, gain)) mixes.push_back(*m);
  }
  std::optional<ovanti_mix::ProgramTape> tape = chained_->tape(dest.name, mixes);
  if (!tape || !chained_->active(dest.name)) return std::nullopt;
  return tape;
}

// The word holds the hand-over's time in microseconds in its upper 48 bits and the number of the
// reader set in the lower 16. The answer is true until `kHandOver` nanoseconds past that time, so
// a second hand-over does not start while the first still runs.
bool Outputs::handing_over(const worker::OutputShared& shared) {
  const std::uint64_t word = shared.hand_over.load(std::memory_order_relaxed);
  return ovanti_time::HostTime::now().nanos < (word >> 16) * 1000 + worker::OutputShared::kHandOver;
}

// Moves an output between its mixes' tapes and its chain's without a gap: a moment ahead is fixed,
// new readers are made for it, and the old ones play on until it has passed. True also when there
// is nothing to change; false when a reader could not be made, and the caller then opens the
// output anew.
bool Outputs::hand_over(Open& open, const config::DestOut& dest, Clock::time_point now) {
  const std::optional<ovanti_mix::ProgramTape> own = chained(dest);
  if (own.has_value() == open.chained) return true;
  // Said here, whichever look finds the chain come or gone: the monitor's
  // or a change of the output's mixes.
  logger::info(log_target, "dest {}: audio out {} plays {}", dest.name, q(open.device),
               open.chained ? "its mixes (its chain is off)" : "through its chain");
  worker::OutputShared& shared = *open.shared;
  // Far enough ahead that the new readers play by then, on tape that was
  // written: the device's latency and a callback, the read's lead and delay.
  const double callback =
      open.rate == 0 ? 0.0 : shared.buffer_max.load(std::memory_order_relaxed) * 1e9 / open.rate;
  // With a latency of 20 ms, a largest buffer of 480 frames at 48 kHz (10 ms), a lead of 40 ms and
  // no delays, this comes to 20 + 10 + 40 + 20 = 90 ms.
  const std::uint64_t ahead = shared.output_latency.load(std::memory_order_relaxed) +
                              static_cast<std::uint64_t>(callback) + shared.lead_in_use().lead() +
                              shared.added_delay.load(std::memory_order_relaxed) +
                              shared.extra_delay.load(std::memory_order_relaxed) + kHandOverAhead;
  const std::uint64_t at = ovanti_time::HostTime::now().nanos + ahead;
  // Kept so that a failure can put it back. The set number in its lower 16 bits is raised by one
  // below and cut to that width, so 65535 goes to 0 without spilling into the time.
  const std::uint64_t before = shared.hand_over.load(std::memory_order_relaxed);
  // The readers made from here on are the new set.
  shared.hand_over.store(((at / 1000) << 16) | static_cast<std::uint16_t>(before + 1),
                         std::memory_order_release);
  Open next;
  next.device = open.device;
  next.shared = open.shared;
  if (attach_readers(next, dest, own)) {
    // Puts the old word back, so the readers still attached are the current set again and no
    // hand-over is pending.
    shared.hand_over.store(before, std::memory_order_release);
    return false;
  }
  // The old readers play until the new ones have taken over.
  const auto until = now + std::chrono::nanoseconds(ahead + worker::OutputShared::kHandOver);
  // Here `since` is the end of the hand-over and not its start, so `close_left` keeps the old
  // readers until `kMixFade` after it.
  for (Attached& a : open.attachments) fading_.push_back({std::move(a), until});
  open.attachments = std::move(next.attachments);
  open.reader_ids = std::move(next.reader_ids);
  open.levels = std::move(next.levels);
  if (next.channels != 0) open.channels = next.channels;
  open.chained = own.has_value();
  return true;
}

// Looks for outputs whose chain came or went since their readers were made and hands them over. An
// output still in a hand-over is left for a later call.
void Outputs::follow_chains(Clock::time_point now) {
  if (!chained_) return;
  std::optional<std::vector<std::string>> bluetooth;
  bool changed = false;
  for (std::size_t i = 0; i < open_.size(); ++i) {
    if (chained_->active(open_[i].dest.name) == open_[i].open.chained || handing_over(*open_[i].open.shared))
      continue;
    // Copies, because the entry they come from is erased before the output is opened again.
    const config::DestOut dest = open_[i].dest;
    const std::string device = open_[i].open.device;
    if (hand_over(open_[i].open, dest, now)) continue;
    changed = true;
    Open previous = std::move(open_[i].open);
    // `open_output` appends at the end. The rotation below brings the output back to its old
    // place, since the order of `open_` decides which device paces the mix when no clock is named.
    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
    (void)open_output(dest, device, now, bluetooth);
    previous.attachments.clear();
    // A failed open leaves the output to the retries; the rest run on.
    if (i < open_.size() && open_.back().dest.name == dest.name)
      std::rotate(open_.begin() + i, open_.end() - 1, open_.end());
  }
  if (changed) target();
}

// Concerns the sample clock's own hold, not the outputs, which have sizes of their own. A clock
// held now gets the new wish at once; otherwise `repace` uses the size when it next takes one.
void Outputs::set_buffer_frames(std::uint32_t frames) {
  settings_.buffer_frames = frames;
  if (hold_) streams_.wish(hold_->device(), 0, frames);
}

}  // namespace zelmor::monitor
