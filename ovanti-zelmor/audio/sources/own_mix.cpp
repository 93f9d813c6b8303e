/*
 * Keeps the captures behind a mix open from one worker thread and hands their tapes to the mixer.
 * The loop in start_own_mix turns the plans into a list of wanted keys, and OwnMix::pass compares
 * that list with what is open: it closes, watches and retries, then opens what is missing. A
 * device key goes through open_device and a Capturer, any other key through the function
 * own_opener builds, and both write into a ring sink whose tape is returned to the loop. Other
 * threads reach this one through OwnLink's atomics and its wake flag, so OwnMix itself needs no
 * lock. Within a pass the order matters: closing comes before opening.
 */
#include "ovanti-zelmor/audio/sources/own_mix.hpp"

#include <unistd.h>
#include <algorithm>
#include <system_error>

#include "ovanti-base/text.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-tape/tape.hpp"
#include "ovanti-zelmor/audio/audio_dev/devices.hpp"
#include "ovanti-zelmor/audio/audio_dev/outputs.hpp"
#include "ovanti-zelmor/audio/audio_dev/sinks.hpp"
#include "ovanti-zelmor/audio/audio_dev/system.hpp"
#include "ovanti-zelmor/audio/capture/capturer.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/audio/sources/app_taps.hpp"
#include "ovanti-zelmor/audio/sources/clip_in.hpp"
#include "ovanti-zelmor/audio/sources/ndi_in.hpp"
#include "ovanti-zelmor/audio/sources/rtp_in.hpp"

namespace zelmor::sources {

namespace {

constexpr std::string_view own_mix_target = "zelmor_hub::generators::audio";

// The kind comes from parsing the key, so a key with a channel pick counts as a device as long as
// parse_key says so.
bool is_device(const std::string& key) {
  return std::holds_alternative<inputs::capture::Device>(inputs::parse_key(key));
}

}  // namespace

Opened<Handle> DeviceCapturer::start_at(const std::string& name, std::uint32_t rate, std::uint16_t channels,
                                        std::uint32_t frames, audio_dev::Sink sink) {
  // Asked before the device is looked for: a hub without real devices lists
  // none, and says why rather than that the device is not there.
  if (auto refused = audio_dev::refused(fmt::format("a capture of {}", ovanti_base::text::quoted(name))))
    return std::unexpected(Failure::of(audio_dev::Error{audio_dev::ErrorKind::Unsupported, *refused}));
  auto started = capture::start_at(system_, capture::captures(), buffers_, name, rate, channels,
                                   std::move(sink), frames);
  if (!started) {
    Failure failure = Failure::of(started.error());
    // The cause is recognised by the ending of its message. Only then is `unplugged` set, which
    // OwnMix::open uses to choose the unplugged wording; if that ending changed, the status would
    // fall back to the general failure text.
    if (started.error().message.ends_with("not plugged in")) failure.unplugged = name;
    return std::unexpected(std::move(failure));
  }
  return std::make_shared<capture::DeviceCapture>(std::move(*started));
}

std::optional<std::string> DeviceCapturer::held_by(const std::string& name) {
  return audio_dev::held_by(*system_, name, static_cast<int>(::getpid()));
}

// Entries without inputs are passed over, so an output-only entry of the same name does not hide
// the one that can be captured. The first match wins.
std::optional<std::uint16_t> DeviceCapturer::inputs_of(const std::string& name) {
  for (const auto& d : system_->devices())
    if (d.name == name && d.inputs > 0) return d.inputs;
  return std::nullopt;
}

OpenOwn own_opener(std::shared_ptr<clip::ClipAudio> clips, std::shared_ptr<ndi_in::NdiBackend> ndi,
                   std::shared_ptr<AppTaps> app_taps) {
  // The shared pointers are captured by value, so the clip player, NDI backend and app taps live
  // as long as any copy of the opener.
  return [clips, ndi, app_taps](const std::string& key, std::uint32_t rate, std::uint16_t channels,
                                audio_dev::Sink sink,
                                std::shared_ptr<ovanti_tape::audio::CaptureFlags> flags) -> Opened<Handle> {
    inputs::Capture capture = inputs::parse_key(key);
    AppTaps& taps = app_taps ? *app_taps : hub_app_taps();
    if (const auto* tap = std::get_if<inputs::capture::AppTap>(&capture)) {
      auto held = taps.open(key, Selection{tap->tap, tap->mute}, rate, channels, std::move(sink));
      if (!held) return std::unexpected(held.error());
      return std::make_shared<AppTaps::OpenTap>(std::move(*held));
    }
    // A channel of a split tap only attaches its sink to the tap. Rate and channel count are not
    // passed on, and this branch has no failure to report.
    if (const auto* channel = std::get_if<inputs::capture::AppChannel>(&capture)) {
      return std::make_shared<AppTaps::AttachedSink>(
          taps.open_channel(channel->tap_channel, channel->app, std::move(sink)));
    }
    // Without a clip player a clip key matches none of the branches and ends at the last error
    // below.
    if (const auto* c = std::get_if<inputs::capture::Clip>(&capture); c && clips) {
      auto held = clips->open(key, c->path, rate, channels, std::move(sink));
      if (!held) return std::unexpected(Failure::of(held.error()));
      return std::make_shared<clip::OpenClip>(std::move(*held));
    }
    // The flags go to the network inputs alone, RTP here and NDI below; clips and app taps are
    // opened without them.
    if (const auto* rtp = std::get_if<inputs::RtpSpec>(&capture)) {
      auto held = rtp_in::open(key, rtp->host, rtp->port, rate, channels, std::move(sink), std::move(flags));
      if (!held) return std::unexpected(Failure::of(held.error()));
      return std::make_shared<rtp_in::OpenRtp>(std::move(*held));
    }
    if (const auto* source = std::get_if<inputs::capture::Ndi>(&capture)) {
      auto held = ndi_in::open(ndi, key, source->name, source->pick, rate, channels, std::move(sink),
                               std::move(flags));
      if (!held) return std::unexpected(Failure::of(held.error()));
      return std::make_shared<ndi_in::OpenNdi>(std::move(*held));
    }
    if (const auto* bad = std::get_if<inputs::capture::Bad>(&capture)) {
      return std::unexpected(Failure::of(ovanti_base::Error(bad->message)));
    }
    return std::unexpected(
        Failure::of(ovanti_base::Error(fmt::format("{}: this hub cannot open that kind of input yet", key))));
  };
}

audio_dev::Sink picked(inputs::Pick pick, std::uint16_t device, std::uint16_t channels, std::uint32_t rate,
                       audio_dev::Sink sink) {
  // Made here, never on the audio thread: blocks longer than this go on in parts.
  constexpr std::size_t part = 1024;
  // The scratch buffer is shared by all copies of the returned sink, so calls must not overlap.
  // The span passed on points into it and is overwritten by the next piece, so the receiving sink
  // has to use the samples before it returns.
  auto out = std::make_shared<std::vector<float>>(part * std::max<std::uint16_t>(channels, 1));
  const std::size_t in_ch = std::max<std::uint16_t>(device, 1);
  // Picks count from 1 and indices from 0. Pick 5 on a two-channel device gives min(4, 1) = 1, the
  // last channel. Pick 0 would wrap round in the subtraction, which is why both callers test for
  // it first.
  const auto on_device = [&](std::uint16_t channel) { return std::min<std::size_t>(channel - 1u, in_ch - 1); };
  const std::size_t left = pick.left == 0 ? 0 : on_device(pick.left);
  // A right pick of 0 means that one channel was picked; left and right are then equal and every
  // output reads the same channel.
  const std::size_t right = pick.right == 0 ? left : on_device(pick.right);
  const std::size_t out_ch = std::max<std::uint16_t>(channels, 1);
  const double ns_per_frame = 1e9 / std::max<std::uint32_t>(rate, 1);
  return [=, sink = std::move(sink)](std::span<const float> samples, std::uint64_t time) {
    // The division drops an incomplete frame at the end of a block.
    const std::size_t frames = samples.size() / in_ch;
    // A block of 2,500 frames goes on as 1,024, 1,024 and 452; an empty block calls the sink not
    // at all.
    for (std::size_t done = 0; done < frames;) {
      const std::size_t n = std::min(part, frames - done);
      for (std::size_t f = 0; f < n; ++f) {
        const float* in = samples.data() + (done + f) * in_ch;
        float* o = out->data() + f * out_ch;
        // Even outputs take the left pick and odd ones the right, so with four outputs the pair is
        // repeated.
        for (std::size_t c = 0; c < out_ch; ++c) o[c] = in[(c % 2 == 0 || left == right) ? left : right];
      }
      // A time of 0 stays 0 in every piece, so a block without a time does not gain a false one.
      // Otherwise each piece is moved on by the frames before it: at 48,000 Hz the second starts
      // 21,333,333 ns after the first.
      const std::uint64_t stamp =
          time == 0 ? 0 : time + static_cast<std::uint64_t>(static_cast<double>(done) * ns_per_frame);
      sink(std::span<const float>(out->data(), n * out_ch), stamp);
      done += n;
    }
  };
}

Opened<Handle> open_device(Capturer& capturer, const std::string& key, std::uint32_t rate,
                           std::uint16_t channels, std::uint32_t frames, audio_dev::Sink sink) {
  inputs::Picked split = inputs::split_pick(key);
  if (split.pick) {
    // Opened with all of the device's channels: a pick past its last one
    // reads that one rather than silence.
    const std::uint16_t device =
        capturer.inputs_of(split.name).value_or(std::max(split.pick->left, split.pick->right));
    return capturer.start_at(split.name, rate, device, frames,
                             picked(*split.pick, device, channels, rate, std::move(sink)));
  }
  return capturer.start_at(split.name, rate, channels, frames, std::move(sink));
}

std::optional<std::string> held(Capturer& capturer, const std::string& key) {
  if (!is_device(key)) return std::nullopt;
  // The pick is cut off first, because the holder is looked up by the bare device name.
  std::string device = inputs::split_pick(key).name;
  auto holder = capturer.held_by(device);
  if (!holder) return std::nullopt;
  return fmt::format(
      "failed: {0} holds {1} for itself, so no other app can read it; quit {0} or set it to share the "
      "device; "
      "trying again",
      *holder, device);
}

// Plan order is kept and duplicates are dropped, so a key both plans read is opened once.
// Including the waiting plan gets its captures running before the switch to it.
std::vector<std::string> wanted_keys(const ovanti_mix::MixPlan* in_force,
                                     const ovanti_mix::MixPlan* waiting) {
  std::vector<std::string> keys;
  for (const auto* plan : {in_force, waiting}) {
    if (!plan) continue;
    for (const auto& input : plan->inputs) {
      if (input.source.kind != ovanti_mix::MixSource::Kind::tape) continue;
      if (std::ranges::find(keys, input.source.name) == keys.end()) keys.push_back(input.source.name);
    }
  }
  return keys;
}

// `tries_` and `wishes_seen_` are built from the members `health_` and `buffers_`, since the
// parameters have been moved from by then. Those two members must therefore stay declared ahead of
// them.
OwnMix::OwnMix(OwnSettings settings, Capturer& capturer, OpenOwn open_own, shared_io::Health health,
               std::shared_ptr<audio_dev::IoBuffers> buffers, Clock::time_point now, std::uint64_t blocks,
               std::function<Clock::time_point()> clock)
    : settings_(settings),
      capturer_(capturer),
      open_own_(std::move(open_own)),
      health_(std::move(health)),
      buffers_(std::move(buffers)),
      tries_(health_.base()),
      wishes_seen_(buffers_ ? buffers_->generation() : 0),
      blocks_seen_(blocks),
      blocks_moved_(now),
      clock_(std::move(clock)) {}

OwnMix::~OwnMix() = default;

std::vector<std::string> OwnMix::leaving_keys() const {
  std::vector<std::string> keys;
  for (const auto& l : leaving_) keys.push_back(l.key);
  return keys;
}

void OwnMix::note_failure(const std::string& key, std::string text, bool paused) {
  health_.set(key, shared_io::Note{retry::said(text, paused), paused});
}

// One step of the thread: retry requests, inputs no longer wanted, changed buffer wishes, silent
// devices, expired leavers, and last the opening of whatever is missing. A step that closes an
// input merely removes it from `open_`; the last loop finds it missing and opens it again if its
// back-off allows.
OwnMix::Passed OwnMix::pass(Clock::time_point now, const Look& look) {
  Passed passed;
  const auto& wanted = look.wanted;
  auto is_wanted = [&](const std::string& key) { return std::ranges::find(wanted, key) != wanted.end(); };

  if (look.retry_all) {
    for (const auto& entry : tries_.entries()) {
      if (entry.second.failing()) tries_.find(entry.first)->revive(now);
    }
  }
  tries_.heed(*health_.asks(), now, [](const std::string& key) { return retry::Of{retry::Input{key}}; });

  // Inputs the plans no longer read keep feeding their tapes for a moment
  // while the worker moves to the new plan.
  for (auto it = open_.begin(); it != open_.end();) {
    if (is_wanted(it->key)) {
      ++it;
      continue;
    }
    leaving_.push_back({it->key, std::move(it->handle), now + leave});
    it = open_.erase(it);
  }

  // The generation is compared first, so the wishes are looked up only after one has changed.
  if (buffers_ && buffers_->generation() != wishes_seen_) {
    wishes_seen_ = buffers_->generation();
    for (auto it = open_.begin(); it != open_.end();) {
      std::uint32_t wish = buffers_->input_frames(it->key, settings_.buffer_frames);
      // Inputs without a watch are not devices and were opened without a buffer size, so a wish
      // cannot concern them.
      if (!it->watch || it->frames == wish) {
        ++it;
        continue;
      }
      logger::info(own_mix_target, "audio: mix input {} opens again at {}-frame buffers",
                   ovanti_base::text::quoted(it->key), wish);
      Handle handle = std::move(it->handle);
      it = open_.erase(it);
      // The old capture is released here, before the last loop opens the device again at the new
      // size.
      handle.reset();
    }
  }

  health_.keep(wanted);

  // Nothing counts as stopped while the worker stands still too (the
  // machine asleep, the worker blocked).
  if (look.blocks != blocks_seen_) {
    blocks_seen_ = look.blocks;
    blocks_moved_ = now;
  }
  for (auto it = open_.begin(); it != open_.end();) {
    if (!it->watch) {
      // For kinds without a pulse, having opened is the only sign of success, so their back-off is
      // forgotten straight away.
      tries_.retain([&](const std::string& key) { return key != it->key; });
      ++it;
      continue;
    }
    Watch& watch = *it->watch;
    std::uint64_t pulse = watch.pulse.get();
    if (pulse != watch.seen_pulse) {
      watch.seen_pulse = pulse;
      watch.since = now;
    }
    // The silence is measured up to the last time the worker's block count was seen to move, not
    // up to `now`. If the device last delivered at 9.8 s, the worker last moved at 10.0 s and the
    // next pass runs at 60 s, only 200 ms count and the input stays open.
    if (blocks_moved_ - watch.since >= quiet) {
      std::string key = it->key;
      logger::warn(own_mix_target,
                   "audio: mix input {} stopped delivering; closed, opened again once it is back",
                   ovanti_base::text::quoted(key));
      Handle handle = std::move(it->handle);
      it = open_.erase(it);
      handle.reset();
      retry::Backoff& backoff = tries_.failed(key, now);
      // Asked after the release, so the device is no longer held by this capture when its holder
      // is looked up.
      std::string text =
          held(capturer_, key)
              .value_or(fmt::format("{} stopped delivering (unplugged?); waiting for it", key));
      note_failure(key, std::move(text), backoff.paused);
      continue;
    }
    // A device's back-off is forgotten only once its pulse has moved since opening. Clearing it on
    // opening alone would let a device that opens but stays silent start over with a fresh
    // back-off each time.
    if (pulse != watch.opened_pulse && now - watch.since < quiet) {
      tries_.retain([&](const std::string& key) { return key != it->key; });
    }
    ++it;
  }

  std::erase_if(leaving_, [&](Leaving& l) {
    // A leaver whose key is wanted again is closed at once, before its deadline, because the loop
    // below opens a fresh capture with a new tape for that key in the same pass.
    if (l.deadline > now && !is_wanted(l.key)) return false;
    l.handle.reset();
    logger::info(own_mix_target, "audio: mix input {} closed", ovanti_base::text::quoted(l.key));
    return true;
  });

  // Back-offs of keys no plan reads are dropped, so such a key is tried without delay when it
  // returns.
  tries_.retain(is_wanted);

  for (const auto& key : wanted) {
    if (std::ranges::any_of(open_, [&](const OwnInput& input) { return input.key == key; })) continue;
    if (const retry::Backoff* backoff = tries_.find(key); backoff && !backoff->may_try(now)) continue;
    open(key, now, passed.tapes);
  }

  // Without leavers the next pass is due in 250 ms, which also bounds how late a due retry or a
  // silent device is noticed. A leaver added in this pass brings that forward to 100 ms.
  Clock::time_point next = now + longest_wait;
  for (const auto& l : leaving_) next = std::min(next, l.deadline);
  passed.next = next;
  return passed;
}

// Makes a tape for the key and opens its capture. Only on success does the tape join `tapes` and
// the input join `open_`; on failure both ends of the tape are dropped and the back-off decides
// when a later pass tries again.
void OwnMix::open(const std::string& key, Clock::time_point now, ovanti_mix::NamedTapes& tapes) {
  std::uint32_t rate = settings_.sample_rate;
  std::uint16_t channels = settings_.channels;
  // The capture writes into the tape's buffer itself, with a second of
  // room ahead of the mix worker's pump, which then copies nothing.
  auto [writer, tape] = ovanti_tape::audio::AudioTape::with_writer(
      rate, channels, rate, 6 * static_cast<std::size_t>(std::max<std::uint32_t>(rate, 1)));
  bool device = is_device(key);
  Pulse pulse;
  auto flags = std::make_shared<ovanti_tape::audio::CaptureFlags>();
  audio_dev::Sink sink = audio_dev::ring_sink(std::move(writer), flags);
  std::uint32_t frames = 0;
  Opened<Handle> handle;
  if (device) {
    frames = buffers_ ? buffers_->input_frames(key, settings_.buffer_frames) : settings_.buffer_frames;
    // Only the device sink is wrapped to count its blocks; the watch made below reads that count.
    handle = open_device(capturer_, key, rate, channels, frames, pulse.wrap(std::move(sink)));
  } else if (open_own_) {
    handle = open_own_(key, rate, channels, std::move(sink), flags);
  } else {
    handle = std::unexpected(Failure::of(ovanti_base::Error("no opener for this kind of input")));
  }

  if (!handle) {
    const Failure& e = handle.error();
    retry::Backoff& backoff = tries_.of(key);
    // Tested before this failure is counted, so a run of failures logs one warning rather than one
    // for each try.
    if (!backoff.failing()) {
      logger::warn(own_mix_target, "audio: mix input {} unavailable: {}", ovanti_base::text::quoted(key),
                   e.error.to_string());
    }
    backoff.failed(now);
    // Other kinds report their failures in their own status texts until
    // their retries pause.
    if (device || backoff.paused) {
      std::string text;
      // A holding app is reported ahead of an unplugged device, and the general text comes last.
      if (auto h = held(capturer_, key)) {
        text = std::move(*h);
      } else if (e.unplugged) {
        text = audio_dev::unplugged_words(*e.unplugged);
      } else {
        text = failed(e);
      }
      note_failure(key, std::move(text), backoff.paused);
    }
    return;
  }

  OwnInput input{key, std::nullopt, std::move(*handle), frames};
  if (device) {
    std::uint64_t count = pulse.get();
    // Blocks that arrived while the device was opening are in both counts already, so only later
    // ones prove delivery. The maximum keeps `since` from falling before the pass's own time if
    // the clock reads earlier.
    input.watch = Watch{pulse, count, count, std::max(now, clock_())};
  }
  open_.push_back(std::move(input));
  health_.set(key, std::nullopt);
  tapes.emplace_back(key, std::move(tape));
}

// The flag is set under the lock so that a wake cannot slip between park's check and its wait and
// be lost.
void OwnLink::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  cv_.notify_all();
}

void OwnLink::try_wake() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  woken_ = true;
  // Unlocked before the notification so that the woken thread does not run straight into a held
  // lock.
  lock.unlock();
  cv_.notify_all();
}

void OwnLink::woke() {
  // Stored before the wake, so the round that the wake starts finds the request.
  retry_all.store(true, std::memory_order_release);
  wake();
}

void OwnLink::park(Clock::time_point until) {
  std::unique_lock lock(mutex_);
  // A wake that came before parking is still in the flag, so the wait returns at once; several
  // wakes merge into one round. Setting `stop` notifies nobody by itself: without a wake it is
  // seen only when `until` passes.
  cv_.wait_until(lock, until, [&] { return woken_ || stop.load(std::memory_order_acquire); });
  woken_ = false;
}

ovanti_base::Result<std::jthread> start_own_mix(OwnSettings settings, std::shared_ptr<OwnLink> link,
                                                std::shared_ptr<Capturer> capturer, OpenOwn open_own,
                                                shared_io::Health health,
                                                std::shared_ptr<audio_dev::IoBuffers> buffers,
                                                RemoteOpener remotes) try {
  if (link->link)
    link->link->on_wake([weak = std::weak_ptr<OwnLink>(link)] {
      if (auto l = weak.lock()) l->wake();
    });
  // The hub's one list of retry-now asks: `retry` reaches the remotes too.
  std::shared_ptr<const retry::Asks> asks = health.asks();
  return ovanti_base::threads::spawn("ovanti-zelmor mix captures", [=, open_own = std::move(open_own),
                                                                    health = std::move(health),
                                                                    remotes = std::move(remotes)]() mutable {
    // Lives on the thread's stack and refers to the capturer, which the lambda keeps alive;
    // leaving the loop destroys it and with it the handles it holds.
    OwnMix own(settings, *capturer, std::move(open_own), std::move(health), std::move(buffers), Clock::now(),
               link->blocks.load(std::memory_order_acquire));
    // Other hubs' streams the plans read, each opened with a window of seven seconds.
    const std::size_t remote_frames = 7 * static_cast<std::size_t>(std::max<std::uint32_t>(settings.sample_rate, 1));
    std::vector<HeldRemote> held;
    retry::Tries<std::string> remote_tries(std::chrono::seconds(1));
    // Empty at first, so the first round differs even from generation 0 and takes the reset path
    // once.
    std::optional<std::uint64_t> mesh_generation;
    while (!link->stop.load(std::memory_order_acquire)) {
      Look look;
      // The exchange takes each switch time once. It is handed over before the plans are read, so
      // this round already works with the plans after the switch.
      if (const std::uint64_t line = link->line.exchange(0, std::memory_order_acq_rel); line && link->link) {
        link->link->took_line(line);
      }
      // Without an audio link the wanted list stays empty, and the pass lets go of whatever is
      // open.
      if (link->link) {
        // These shared pointers keep the plans alive while the raw pointers taken from them are in
        // use.
        auto [mix, monitor, armed] = link->link->mix_plans();
        look.wanted = wanted_keys(mix.get(), armed ? armed->mix.get() : nullptr);
        if (remotes.open) {
          const std::uint64_t generation = remotes.generation ? remotes.generation() : 0;
          if (mesh_generation != generation) {
            held.clear();
            // The back-offs go too, so failures on the earlier mesh do not delay opening on the
            // new one.
            remote_tries = retry::Tries<std::string>(std::chrono::seconds(1));
            mesh_generation = generation;
          }
          open_remotes({mix.get(), armed ? armed->mix.get() : nullptr}, remote_frames, held, remote_tries, *asks,
                       Clock::now(), remotes.open, [&](const std::string& name, ovanti_mix::Remote remote) {
                         link->link->add_remote(name, std::move(remote));
                       });
        }
      }
      look.blocks = link->blocks.load(std::memory_order_acquire);
      // Read and cleared in one step, so a request raised during the pass is kept for the next
      // round.
      look.retry_all = link->retry_all.exchange(false, std::memory_order_acq_rel);
      auto passed = own.pass(Clock::now(), look);
      if (link->link) {
        if (!passed.tapes.empty()) link->link->add_tapes(std::move(passed.tapes));
        link->link->collect();
        link->link->reserve_room(0, 64, 0);
      }
      link->park(passed.next);
    }
  });
} catch (const std::system_error& e) {
  return std::unexpected(ovanti_base::Error::from_errno(e.code().value()));
}

}  // namespace zelmor::sources
