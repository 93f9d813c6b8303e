#include "ovanti-zelmor/takes/control.hpp"

#include <cmath>
#include <fstream>

#include <fmt/format.h>

#include "ovanti-base/saturate.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-base/utf8.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/logger/logger.hpp"
#include "ovanti-zelmor/takes/folder.hpp"

namespace zelmor::takes {
namespace {

constexpr std::string_view target = "zelmor::takes::record";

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

Names key_names() {
  return [](std::uint32_t key) {
    return std::pair<std::string, std::optional<std::string>>{fmt::format("key-{}", key), std::nullopt};
  };
}

}  // namespace

std::shared_ptr<Recorder> current(Cell& cell) {
  return *cell.lock();
}

std::optional<std::shared_ptr<Recorder>> try_current(Cell& cell) {
  auto held = cell.try_lock();
  if (!held) return std::nullopt;
  return **held;
}

// ---- the program feed ----

ProgramFeed::ProgramFeed(std::uint16_t channels) : channels_(channels == 0 ? 1 : channels) {}

void ProgramFeed::attach(ovanti_tape::audio::TapeReader tape, std::size_t tape_frames) {
  std::lock_guard lock(tape_lock_);
  tape_ = std::move(tape);
  tape_frames_ = tape_frames;
}

ProgramFeed::~ProgramFeed() {
  stop_thread();
}

void ProgramFeed::stop_thread() {
  if (stop_) stop_->store(true);
  if (thread_ && thread_->joinable()) thread_->join();
  thread_.reset();
  stop_.reset();
}

Names ProgramFeed::names() const {
  return key_names();
}

void ProgramFeed::install(std::optional<AudioRecTx> feed) {
  stop_thread();
  std::optional<ovanti_tape::audio::TapeReader> attached;
  std::size_t tape_frames = 0;
  {
    std::lock_guard lock(tape_lock_);
    attached = tape_;
    tape_frames = tape_frames_;
  }
  if (!feed || !attached) return;
  stop_ = std::make_shared<std::atomic<bool>>(false);
  thread_.emplace(
      [tape = *attached, channels = channels_, tape_frames, stop = stop_, tx = std::move(*feed)]() mutable {
        ovanti_base::threads::set_name("ovanti-zelmor record feed");
        const std::size_t frames = std::max<std::size_t>(tx.block_len() / channels, 1);
        const std::uint32_t tape_channels = std::max<std::uint32_t>(tape.channels(), 1);
        std::vector<float> in(frames * tape_channels);
        std::vector<float> out(tx.block_len());
        std::optional<std::uint64_t> next;
        while (!stop->load()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          const std::uint64_t written = tape.written();
          if (!next) next = written;  // the take hears from now on
          // A feed that fell behind the tape's length starts again at its end:
          // the gap shows as a jump in the blocks' times.
          if (written - *next > tape_frames) *next = written - std::min<std::uint64_t>(written, frames);
          while (written - *next >= frames) {
            tape.read(*next, in);
            for (std::size_t f = 0; f < frames; ++f) {
              for (std::size_t c = 0; c < channels; ++c) {
                float v = 0;
                if (channels == 1 && tape_channels >= 2) {
                  v = 0.5f * (in[f * tape_channels] + in[f * tape_channels + 1]);
                } else if (c < tape_channels) {
                  v = in[f * tape_channels + c];
                } else if (tape_channels == 1) {
                  v = in[f];
                }
                out[f * channels + c] = v;
              }
            }
            Instant at = std::chrono::steady_clock::now();
            if (auto clock = tape.clock()) {
              const double host =
                  clock->t + (static_cast<double>(*next) - static_cast<double>(clock->last)) * clock->period;
              if (host > 0) at = ovanti_time::HostTime{static_cast<std::uint64_t>(host)}.instant();
            }
            tx.push_all(out, at, {});
            *next += frames;
          }
        }
      });
}

// ---- documents ----

void Documents::write(const Path& folder) const {
  const std::pair<const char*, const std::string*> files[] = {
      {"inputs.toml", &inputs}, {"outputs.toml", &outputs}, {"routing.toml", &routing}, {"vibe.toml", &vibe}};
  for (const auto& [name, text] : files) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out << *text;
    out.flush();
    if (!out) logger::warn(target, "record: the take's {} not written: {}", name, std::strerror(errno));
  }
  if (mappings.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(folder / "mappings", ec);
  for (const auto& [name, text] : mappings) {
    std::ofstream out(folder / "mappings" / (name + ".toml"), std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (ec || !out) {
      logger::warn(target, "record: the take's mapping for {} not written: {}", name,
                   ec ? ec.message() : std::string(std::strerror(errno)));
    }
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
    if (*held) {
      out = ovanti_base::fail("already recording");
    } else if (!takes_dir_) {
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
        logger::info(target, "record: recording → {}", path.string());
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
  logger::info(target, "record: stopped {} ({} record(s) dropped)", recorder->folder().string(),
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
