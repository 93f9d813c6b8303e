#include "video-in/clip.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-base/utf8.hpp"
#include "ovanti-time/host_time.hpp"

namespace zelmor_video_in::clip {

namespace {

using namespace std::chrono_literals;
using source::OpenError;
using source::SourceKind;

constexpr SourceKind kClipKind[] = {SourceKind::clip};
constexpr std::uint64_t kMissing = 2'000'000'000;  // ns

std::chrono::nanoseconds seconds_to_nanos(double s) {
  return std::chrono::nanoseconds(std::int64_t(s * 1e9));
}

}  // namespace

std::optional<std::string> path_of(std::string_view reference) {
  auto ref = source::SourceRef::parse(reference);
  if (!ref || ref->kind != SourceKind::clip) return std::nullopt;
  return ref->value;
}

void Presenter::write(std::uint64_t now, const ClipImage& image) {
  const bool scaled = image.width != 0 && image.height != 0;
  writer_.push(now, scaled ? image.width : info_.width, scaled ? image.height : info_.height, image.color,
               image.image);
  last_write_ = now;
}

std::chrono::nanoseconds Presenter::step(std::uint64_t now, const ovanti_clip::ClipClock& beat) {
  auto stepped = player_.step(beat);
  switch (stepped.step) {
    case Player::Step::frame:
      write(now, *stepped.frame);
      last_ = std::move(*stepped.frame);
      missing_since_.reset();
      failed_ = false;
      break;
    case Player::Step::not_ready:
      // The decode thread held the slots (or has not reached the frame yet).
      // A clip whose decoder says why it gives no frame (a file cut short,
      // damaged data, one written over while it plays) would stay "opening"
      // or show its last picture for ever: it fails with the reason, and the
      // hub opens it again later. One that played fails once the frame the
      // beat asks for has been missing for longer than decoding ever takes.
      if (!missing_since_) missing_since_ = now;
      if (!failed_ && (last_ ? now >= *missing_since_ + kMissing : player_.decoded() == 0)) {
        if (auto problem = player_.problem()) {
          writer_.set_state(health::Failed{std::move(*problem)});
          failed_ = true;
        }
      }
      return 1ms;
    case Player::Step::unchanged:
      missing_since_.reset();
      // The beat stands, or its frame lasts long (a clip of one picture, or
      // one stretched over many bars): the picture on show is written again,
      // so that the source is not taken for one that stopped.
      if (last_ && now - last_write_ >= 1'000'000'000) write(now, *last_);
      break;
  }
  const auto wait = map_.until_next(beat, info_);
  if (!wait) return 10ms;
  return std::clamp(seconds_to_nanos(*wait), std::chrono::nanoseconds(500us), std::chrono::nanoseconds(10ms));
}

void ClipSource::used(const source::Used& use) {
  const auto [width, height] = source::fit_within(info_.width, info_.height, use.size);
  box_->store((std::uint64_t{width} << 32) | height, std::memory_order_release);
}

ClipSource::~ClipSource() {
  stop_->store(true, std::memory_order_release);
  if (presenter_.joinable()) presenter_.join();
}

std::unique_ptr<ClipSource> play(std::unique_ptr<Decoder> decoder, ovanti_clip::BeatMap map, BeatClock clock,
                                 health::FrameWriter writer, std::string reference, std::string name,
                                 const source::OpenRequest& request) {
  auto out = std::unique_ptr<ClipSource>(new ClipSource());
  out->info_ = decoder->info();
  out->reference_ = std::move(reference);
  out->name_ = std::move(name);
  out->edge_ = writer.edge();
  out->set_upstream(request.upstream);
  out->format_ = source::Format{out->info_.width, out->info_.height, float(out->info_.fps)};
  out->live_ = std::make_shared<ovanti_clip::LiveMap>(map);
  out->used(request.used);
  auto player = Player::start(std::move(decoder), map);
  if (!player) {
    writer.set_state(health::Failed{fmt::format("no clip thread: {}", player.error().to_string())});
    return out;
  }
  try {
    out->presenter_ = std::thread([presenter = Presenter(std::move(*player), map, out->info_, writer),
                                   live = out->live_, stop = out->stop_, box = out->box_,
                                   clock = std::move(clock)]() mutable {
      ovanti_base::threads::set_name("zelmor-clip");
      std::uint64_t gen = live->gen();
      while (!stop->load(std::memory_order_acquire)) {
        const std::uint64_t b = box->load(std::memory_order_acquire);
        presenter.draw_within(std::uint32_t(b >> 32), std::uint32_t(b & 0xFFFFFFFFu));
        if (const std::uint64_t now_gen = live->gen(); now_gen != gen) {
          gen = now_gen;
          presenter.remap(live->get());
        }
        const std::uint64_t now = ovanti_time::HostTime::now().nanos;
        std::this_thread::sleep_for(presenter.step(now, clock(now)));
      }
    });
  } catch (const std::system_error& e) {
    writer.set_state(health::Failed{fmt::format("no clip thread: {}", e.what())});
  }
  return out;
}

std::span<const SourceKind> Clips::kinds() const {
  return kClipKind;
}

std::variant<std::unique_ptr<source::VideoSource>, OpenError> Clips::open(std::string_view reference,
                                                                          const source::OpenRequest& request,
                                                                          health::FrameWriter writer) const {
  auto path = path_of(reference);
  if (!path) return OpenError::unsupported(fmt::format("{} is not a clip", reference));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*path, ec)) return OpenError::not_there(std::string(reference));
  auto opened = opener_(*path);
  if (auto* error = std::get_if<OpenError>(&opened)) return std::move(*error);
  auto& decoder = std::get<std::unique_ptr<Decoder>>(opened);
  std::string name = ovanti_base::utf8::lossy(std::filesystem::path(*path).filename().string());
  if (name.empty()) name = std::string(reference);
  const ovanti_clip::BeatMap map = request.beat.value_or(ovanti_clip::BeatMap{});
  return play(std::move(decoder), map, clock_, std::move(writer), std::string(reference), std::move(name),
              request);
}

}  // namespace zelmor_video_in::clip
