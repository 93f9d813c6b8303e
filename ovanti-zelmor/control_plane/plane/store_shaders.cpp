// The store's video-mix service: made with the store on the router's live
// cells and the depth model, polled at every plane turn, held while a
// picture is read, and the running video handed to it.
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/clips/clips.hpp"
#include "ovanti-zelmor/shell/real_io/real_io.hpp"
#include "video/audio.hpp"

namespace zelmor::plane {

namespace parts {

namespace sh = zelmor_api::shaders;

// Must run before anything else that uses the service: `shaders_` is null until here, and the
// other methods dereference it.
void Shaders::make(std::shared_ptr<zelmor_video::live::Live> live,
                   std::shared_ptr<zelmor_video_depth::Service> depth,
                   std::optional<std::expected<zelmor_video::gpu::Gpu, std::string>> gpu) {
  // Stored first, then copied into the service below, so this part and the service share one depth
  // model.
  depth_ = std::move(depth);
  // Vulkan's validation layer checks the engine in tests, never in a hub.
  shaders_ = std::make_unique<video_mixes::Shaders>(std::move(live), video_mixes::Outs{}, depth_,
                                                    real_io::test_process());
  // The outer optional says whether start-up tried to open a device, the inner value whether it
  // succeeded; a failure is adopted too, with its text.
  if (gpu) {
    if (*gpu)
      shaders_->adopt(video_mixes::device_of(**gpu));
    else
      shaders_->adopt(std::unexpected(gpu->error()));
  }
}

bool Shaders::poll(Instant now, const retry::Asks* asks) {
  // Gives the reference below something to bind to when `asks` is null; one empty value serves all
  // such calls.
  static const retry::Asks none;
  return shaders_->poll(now, asks != nullptr ? *asks : none);
}

void Shaders::settle_hold(bool picture, Instant now) {
  video_mixes::Shaders& s = *shaders_;
  // A picture being read clears the idle mark, so the next gap is counted from its own start.
  if (picture) {
    s.picture = true;
    s.idle_since.reset();
    return;
  }
  if (!s.picture) return;
  if (!s.idle_since) s.idle_since = now;
  // The cast drops fractions. Idle since 10.0 s, a look at 11.9 s counts 1 and keeps the hold, and
  // one at 12.0 s counts 2 and ends it. Time alone ends nothing; it takes a call.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - *s.idle_since) >= std::chrono::seconds(2)) {
    s.picture = false;
    s.idle_since.reset();
  }
}

bool Shaders::follow(const video_mixes::Readers& readers, Instant now) {
  video_mixes::Shaders& s = *shaders_;
  // A recorded engine error blocks the restart, so a failed start does not ask for a new apply at
  // every turn.
  const bool restart = !s.running() && !s.engine_error;
  if (readers.picture) {
    s.idle_since.reset();
    if (!s.picture || restart) {
      s.picture = true;
      return true;
    }
  } else if (s.picture) {
    // `settle_hold` may clear `s.picture`, so the old value is kept to notice it. The turn that
    // ends the hold answers true once; later turns find no hold and answer false.
    const bool held = s.picture;
    settle_hold(false, now);
    if (held != s.picture || restart) return true;
  }
  return false;
}

bool Shaders::settle_switched_off(const video_mixes::Readers& readers) {
  video_mixes::Shaders& s = *shaders_;
  // Worked out before the hold is overwritten below. The two idle seconds are skipped here, and a
  // stopped engine counts only if a picture is still read.
  const bool again = readers.picture != s.picture || (readers.picture && !s.running() && !s.engine_error);
  s.picture = readers.picture;
  s.idle_since.reset();
  return again;
}

void Shaders::hand_feeds(std::vector<video_mixes::LevelFeed> feeds, double tempo, double quantum) {
  // Gathered into one value so that a single comparison covers the feeds, tempo and quantum.
  HandedFeeds now{std::move(feeds), tempo, quantum};
  // The clips keep their beats to the bar when the quantum is no number of
  // beats.
  if (std::isfinite(now.quantum) && now.quantum > 0 && clips::quantum() != now.quantum)
    clips::set_quantum(now.quantum);
  // The first call always gets past this, as an empty optional equals no value. The clips' quantum
  // is checked before this return, so one changed elsewhere is set again even when the feeds are
  // unchanged.
  if (feeds_handed_ == now) return;
  shaders_->set_feeds(now.feeds, now.tempo, now.quantum);
  // Moved only after the service was given the feeds, since the move empties `now`.
  feeds_handed_ = std::move(now);
}

std::vector<video_mixes::Preview> Shaders::apply(const std::vector<sh::VideoMix>& mixes,
                                                const std::vector<sh::VideoOutput>& outputs,
                                                const std::vector<video_mixes::Channel>& channels,
                                                const std::optional<std::filesystem::path>& base,
                                                std::uint32_t fps) {
  shaders_->fps = fps;
  return shaders_->apply(mixes, outputs, channels, base);
}

std::map<std::string, video_mixes::AudioSource> Shaders::mix_audio(const std::vector<routing::MixSlots>& mixes,
                                                                   const mixes::Crossings& crossings) const {
  std::map<std::string, video_mixes::AudioSource> heard;
  const std::shared_ptr<ovanti_mix::SumTapes>& tapes = shaders_->mix_tapes;
  if (!tapes) return heard;
  for (const routing::MixSlots& m : mixes) {
    // Several video mixes may go with the same audio mix; the first one enters it and the rest are
    // skipped.
    if (!m.audio || heard.contains(*m.audio)) continue;
    const auto slot = crossings.slot(*m.audio);
    // Slots 0 to 15 have tapes; `main` is the service's own.
    if (!slot || *slot >= 16) continue;
    ovanti_mix::ProgramTape tape = tapes->tape(*slot);
    // The lambda holds its own copy of the tape, so it stays usable after this loop, and the
    // program is read when the source is called, not here.
    heard.emplace(*m.audio, video_mixes::AudioSource{
                                *m.audio, [tape] { return zelmor_video::audio::program_in(tape); }});
  }
  return heard;
}

// The pair is outputs first, mixes second, the reverse of the parameters. Both halves have the
// same type, so the compiler would not catch a swap.
std::pair<Shaders::FrameRings, Shaders::FrameRings> Shaders::wall_rings(
    const std::vector<sh::VideoMix>& mixes, const std::vector<sh::VideoOutput>& outputs) const {
  FrameRings by_mix;
  FrameRings by_output;
  const video_mixes::Shaders& s = *shaders_;
  if (s.shared()) {
    const auto& rings = s.rings();
    // Null for a name without a ring; otherwise a pointer into the service's own map, copied into
    // the results before returning.
    auto ring = [&](const std::string& name) -> const zelmor_api::video::FrameRing* {
      const auto at = rings.find(name);
      return at == rings.end() ? nullptr : &at->second;
    };
    for (const sh::VideoOutput& o : outputs) {
      const zelmor_api::video::FrameRing* shown = ring(std::string(video_mixes::REPLAY) + o.name);
      if (shown == nullptr) {
        // Black stands in only for an output that has no mix. If its mix exists but has no ring,
        // the output is left out of the result.
        const sh::VideoMix* mix = sh::mix_of(o, mixes);
        shown = ring(mix != nullptr ? mix->name : std::string(video_mixes::BLACK));
      }
      if (shown != nullptr) by_output.emplace(o.name, *shown);
    }
    for (const sh::VideoMix& m : mixes)
      if (const zelmor_api::video::FrameRing* r = ring(m.name)) by_mix.emplace(m.name, *r);
  }
  return {std::move(by_output), std::move(by_mix)};
}

sh::ShaderList Shaders::listed(const std::vector<sh::VideoMix>& mixes, const std::vector<sh::VideoOutput>& outputs,
                               const std::optional<std::filesystem::path>& base,
                               const std::optional<std::string>& mix) const {
  // Passed on before `status` is asked, so an install requested since the last listing shows in
  // this one.
  shaders_->depth_wanted = depth_wanted_;
  sh::ShaderList out = shaders_->status(mixes, outputs, base, mix);
  window_reports_.onto(out.outputs, outputs, mix);
  return out;
}

}  // namespace parts

// ---- the store's door ----

// Made by `make` once the depth model and the live cells are there.
void Store::make_shaders(std::shared_ptr<zelmor_video_depth::Service> depth,
                         std::optional<std::expected<zelmor_video::gpu::Gpu, std::string>> gpu) {
  // A setup without `video_live` gets newly made cells, so the service is made either way.
  auto live = core_.setup().video_live ? core_.setup().video_live->live() : zelmor_video::live::Live::make();
  shaders_.make(std::move(live), std::move(depth), std::move(gpu));
}

// The engine on another device stops, and starts again on the window's.
void Store::share_window_device(video_mixes::Device device) {
  // Sharing comes first because it may stop the engine, and the apply after it is what starts it
  // again.
  shaders_.share(std::move(device));
  video_edits_.apply_video();
}

// Polls the service; an engine released after a stop is started again.
void Store::shaders_turn(Instant now) {
  // A setup without `io` passes null, which `Shaders::poll` replaces with its empty answers.
  if (shaders_.poll(now, core_.setup().io ? core_.setup().io->board.asks().get() : nullptr))
    video_edits_.apply_video();
}

}  // namespace zelmor::plane
