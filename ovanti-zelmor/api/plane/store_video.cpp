#include "ovanti-zelmor/api/plane/store.hpp"
#include "ovanti-zelmor/live/router/tap.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane {

namespace {
constexpr const char* target = "plane::store::video";

// Until the video engine reads channels, a clip channel in a video mix that
// a video output shows counts as read, so that it plays on the beat from the
// start; a camera or a screen still waits for something that shows it.
std::set<std::string> shown_clips(const routing::Routing& routing,
                                  const std::vector<inputs::InputChannel>& channels) {
  std::set<std::string> shown;
  for (const routing::RoutingVideo& output : routing.video) {
    if (!output.mix) continue;
    for (const routing::MixSlots& mix : routing.video_mixes)
      if (mix.name == *output.mix)
        for (const routing::VideoSlot& slot : mix.slots) shown.insert(slot.channel);
  }
  std::set<std::string> out;
  for (const inputs::InputChannel& c : channels)
    if (c.video_clip() && shown.contains(zelmor_api::state::channel_id("local", c.name))) out.insert(c.name);
  return out;
}
}  // namespace

// Where the video openings' workers leave their answers for the plane.
struct VideoAnswers {
  std::mutex mutex;
  std::vector<video::Opened> answers;
};

void Store::apply_videos(Instant now) {
  videos_.apply(sync_.router.inputs.channels, now);
  start_openings();
}

void Store::start_openings() {
  if (!video_answers_) video_answers_ = std::make_shared<VideoAnswers>();
  for (video::Opening& opening : videos_.take_openings()) {
    try {
      // A provider may hang: the worker is let go, and its late answer is
      // dropped unless nothing newer was opened since.
      std::thread([opening = std::move(opening), answers = video_answers_]() mutable {
        ovanti_base::threads::set_name("ovanti-zelmor video open");
        video::Opened opened = opening.run();
        std::lock_guard lock(answers->mutex);
        answers->answers.push_back(std::move(opened));
      }).detach();
    } catch (const std::exception& e) {
      logger::warn(target, "video: no thread to open {}: {}", opening.source, e.what());
    }
  }
}

void Store::hand_readers(const video_mixes::Readers& readers, Instant now) {
  // Besides those the engine names, a channel is read while the wall says
  // something watches it.
  std::set<std::string> read = shown_clips(routing_.running().routing, sync_.router.inputs.channels);
  read.insert(readers.read.begin(), readers.read.end());
  videos_.read_by(read, now);
  videos_.used_by(readers.used);
}

void Store::videos_turn(Instant now) {
  std::vector<video::Opened> arrived;
  if (video_answers_) {
    std::lock_guard lock(video_answers_->mutex);
    arrived.swap(video_answers_->answers);
  }
  for (video::Opened& opened : arrived) videos_.opened(std::move(opened), now);
  if (video_slept_) {
    video_slept_ = false;
    videos_.woke(now);
  }
  videos_.poll(now, setup_.io ? setup_.io->board.asks().get() : nullptr);
  start_openings();
  Present rows;
  videos_present(rows);
  if (rows.videos != present_.videos) {
    present_ = present_now();
    commit_touching(Touch::nothing);
  }
}

zelmor_api::video::VideoStatuses Store::video_status() const {
  return {videos_.status([](std::uint64_t stamp) { return router::us_at(stamp); })};
}

void Store::videos_present(Present& p) const {
  for (const auto& [name, live] : videos_.live()) {
    VideoLive row;
    row.label = live.name;
    row.state = live.state;
    if (live.sized) row.format = zelmor_api::video::VideoFormat{live.width, live.height, live.fps};
    row.status = live.line;
    row.permission = live.permission;
    if (live.clip) row.length_s = live.clip_seconds;
    row.own = live.ours;
    row.paused = live.paused;
    row.unplugged = live.unplugged;
    p.videos.emplace_back(name, std::move(row));
  }
}

}  // namespace zelmor::plane
