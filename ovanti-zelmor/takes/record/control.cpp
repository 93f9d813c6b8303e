#include "ovanti-zelmor/takes/record/control.hpp"

#include <cmath>

#include <fmt/format.h>

#include "ovanti-base/saturate.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-base/utf8.hpp"
#include "ovanti-mix/link.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"
#include "ovanti-zelmor/takes/record/folder.hpp"

namespace zelmor::takes {
namespace {

constexpr std::string_view control_target = "zelmor::takes::record";

std::uint64_t size_on_disk(const Path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code size_ec;
    if (it->is_regular_file(size_ec)) {
      const auto size = it->file_size(size_ec);
      if (!size_ec) total += size;
    }
  }
  return total;
}

}  // namespace

std::shared_ptr<Recorder> current(Cell& cell) {
  return *cell.lock();
}

// ---- the worker's recorder slot ----

void SlotFeed::attach(std::weak_ptr<ovanti_mix::AudioLink> link) {
  std::lock_guard lock(state_->lock);
  state_->link = std::move(link);
  auto held = state_->link.lock();
  if (!held || !state_->waiting) return;
  held->set_recording(true);
  held->recorder().publish(std::make_unique<AudioRecTx>(std::move(*state_->waiting)));
  state_->waiting.reset();
}

void SlotFeed::install(std::optional<AudioRecTx> feed) {
  std::lock_guard lock(state_->lock);
  auto held = state_->link.lock();
  if (!held) {
    state_->waiting = std::move(feed);
    return;
  }
  held->set_recording(feed.has_value());
  // The feed the worker lets go is freed by the next publish, here.
  held->recorder().publish(feed ? std::make_unique<AudioRecTx>(std::move(*feed)) : nullptr);
}

Names SlotFeed::names() const {
  return [state = state_](std::uint32_t key) -> std::pair<std::string, std::optional<std::string>> {
    std::shared_ptr<ovanti_mix::AudioLink> link;
    {
      std::lock_guard lock(state->lock);
      link = state->link.lock();
    }
    if (link) {
      auto [mix, monitor, armed] = link->mix_plans();
      const ovanti_mix::MixInput* found = nullptr;
      for (const ovanti_mix::MixPlan* plan : {mix.get(), armed ? armed->mix.get() : nullptr}) {
        if (plan == nullptr) continue;
        for (const ovanti_mix::MixInput& in : plan->inputs) {
          if (in.slot < 0 || static_cast<std::uint32_t>(in.slot) != key || in.label.empty()) continue;
          // The tracks are of remote channels: one of those wins over a local one of the same key.
          if (found == nullptr || (in.source.kind == ovanti_mix::MixSource::Kind::remote &&
                                   found->source.kind != ovanti_mix::MixSource::Kind::remote))
            found = &in;
        }
      }
      if (found != nullptr) {
        std::optional<std::string> peer;
        if (found->source.kind == ovanti_mix::MixSource::Kind::remote) {
          if (const auto cut = found->source.name.rfind('/'); cut != std::string::npos)
            peer = found->source.name.substr(0, cut);
        }
        return {found->label, peer};
      }
    }
    return {fmt::format("key-{}", key), std::nullopt};
  };
}

// ---- documents ----

// Each file is written beside its place and renamed in.
void Documents::write(const Path& folder) const {
  const std::pair<const char*, const std::string*> files[] = {
      {"inputs.toml", &inputs}, {"outputs.toml", &outputs}, {"routing.toml", &routing}, {"vibe.toml", &vibe}};
  for (const auto& [name, text] : files) {
    if (auto written = save::write_atomic(folder / name, *text); !written)
      logger::warn(control_target, "record: the take's {} not written: {}", name,
                   written.error().to_string());
  }
  if (mappings.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(folder / "mappings", ec);
  for (const auto& [name, text] : mappings) {
    if (ec) {
      logger::warn(control_target, "record: the take's mapping for {} not written: {}", name, ec.message());
      continue;
    }
    if (auto written = save::write_atomic(folder / "mappings" / (name + ".toml"), text); !written)
      logger::warn(control_target, "record: the take's mapping for {} not written: {}", name,
                   written.error().to_string());
  }
}

// ---- the control ----

Control::Control(std::optional<Path> takes_dir, Meta templ, std::shared_ptr<AudioSource> audio)
    : takes_dir_(std::move(takes_dir)), template_(std::move(templ)), audio_(std::move(audio)) {}

std::shared_ptr<Control> Control::switched_off(std::optional<Path> takes_dir, Meta templ,
                                               std::string reason) {
  auto control = std::make_shared<Control>(std::move(takes_dir), std::move(templ), nullptr);
  control->off_ = std::move(reason);
  return control;
}

std::uint64_t Control::depth_frames() const {
  const double frames = std::round(static_cast<double>(template_.sample_rate) *
                                   std::chrono::duration<double>(remote_depth_).count());
  return ovanti_base::saturate_cast<std::uint64_t>(frames);
}

Result<std::shared_ptr<Recorder>> Control::start(std::optional<std::string> name) {
  return start_in(std::move(name), std::nullopt);
}

Result<std::shared_ptr<Recorder>> Control::start_in(std::optional<std::string> name,
                                                    std::optional<Documents> documents) {
  if (off_) return ovanti_base::fail(*off_);
  Result<std::shared_ptr<Recorder>> out = ovanti_base::fail("");
  {
    auto held = cell_->lock();
    // The refusal answers the call alone: the take that records goes on
    // with its own status.
    if (*held) return ovanti_base::fail("already recording");
    if (!takes_dir_) {
      out = ovanti_base::fail("no takes directory (HOME unset; use --takes-dir)");
    } else {
      std::optional<std::string> trimmed;
      if (name) {
        std::string t(ovanti_base::text::trim_white_space(*name));
        if (!t.empty()) trimmed = std::move(t);
      }
      const std::string base = dir_name(options_.wall(), trimmed);
      Path path = *takes_dir_ / base;
      std::error_code ec;
      for (std::uint64_t n = 2; std::filesystem::exists(std::filesystem::symlink_status(path, ec)); ++n) {
        path = *takes_dir_ / fmt::format("{}-{}", base, n);
      }
      Meta meta = template_;
      meta.name = trimmed.value_or("");
      meta.vibe = documents ? documents->layers.vibe : std::string();
      if (documents) meta.layers = documents->layers;
      out = Recorder::start(path, std::move(meta), options_);
      if (out) {
        if (documents) documents->write(path);
        if (audio_) {
          const std::size_t block = std::max<std::size_t>(template_.channels, 1) *
                                    static_cast<std::size_t>(template_.packet_frames);
          AudioRecTx feed =
              (*out)->audio_tap(block, tracks_ ? std::optional<Names>(audio_->names()) : std::nullopt);
          feed.set_depth_frames(tracks_ ? depth_frames() : 0);
          audio_->install(std::move(feed));
        }
        logger::info(control_target, "record: recording → {}", path.string());
        *held = *out;
        std::lock_guard lock(last_lock_);
        last_ = path;
      }
    }
  }
  std::lock_guard lock(last_lock_);
  error_ = out ? std::nullopt : std::optional<std::string>(out.error().to_string());
  return out;
}

std::optional<Path> Control::stop() {
  std::shared_ptr<Recorder> recorder;
  {
    auto held = cell_->lock();
    recorder = std::exchange(*held, nullptr);
  }
  if (!recorder) return std::nullopt;
  if (audio_) audio_->install(std::nullopt);
  recorder->finish();
  logger::info(control_target, "record: stopped {} ({} record(s) dropped)", recorder->folder().string(),
               recorder->dropped());
  return recorder->folder();
}

zelmor_api::state::RecordStatus Control::status() const {
  zelmor_api::state::RecordStatus s;
  std::shared_ptr<Recorder> recorder = current(*cell_);
  std::optional<Path> last;
  {
    std::lock_guard lock(last_lock_);
    last = last_;
    s.error = error_;
  }
  s.off = off_;
  const std::optional<Path> shown = recorder ? std::optional<Path>(recorder->folder()) : last;
  if (shown) {
    s.take = ovanti_base::utf8::lossy(shown->filename().string());
    s.path = ovanti_base::utf8::lossy(shown->string());
  }
  if (recorder) {
    s.on = true;
    const auto now = options_.now();
    s.elapsed_ms =
        now > recorder->started()
            ? static_cast<std::uint64_t>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(now - recorder->started()).count())
            : 0;
    s.started_us = ovanti_time::micros_since_epoch(ovanti_time::HostTime::from_instant(recorder->started()));
    s.size_bytes = size_on_disk(recorder->folder());
    s.video = recorder->videos();
    // A writer that failed keeps the take current until it is stopped; the
    // status says why nothing more is written.
    if (auto failure = recorder->failure()) s.error = fmt::format("{}; recording stopped", *failure);
    s.origins_overflow = recorder->overflow_origins();
  }
  return s;
}

}  // namespace zelmor::takes
