#include <condition_variable>
#include <mutex>
#include <thread>

#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/live/router/tap/tap.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane {

namespace {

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

// Where the video openings' workers leave their answers for the plane, and
// how many are still at work.
struct VideoAnswers {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<video::Opened> answers;
  std::size_t working = 0;
};

namespace parts {

Videos::Videos(std::optional<video::Providers> providers, std::optional<ndi::Runtime> ndi_runtime)
    : videos_(std::move(providers)), ndi_runtime_(std::move(ndi_runtime)) {}

// A worker that outlived the part would start its source (a clip's player
// and presenter threads) after the part is gone and close it only when the
// worker ends; at the process's exit those threads would run on into what
// exit destroys. So the part waits for its workers a moment and closes what
// they opened while it still stands; only one that hangs longer is let go.
void Videos::Workers::close() noexcept {
  if (!box_) return;
  std::vector<video::Opened> arrived;
  {
    std::unique_lock lock(box_->mutex);
    box_->done.wait_for(lock, kWorkersAtClose, [&] { return box_->working == 0; });
    arrived.swap(box_->answers);
  }
  box_.reset();
  // `arrived` closes its sources here, joining their threads.
}

Videos::Workers::~Workers() {
  close();
}

Videos::Workers& Videos::Workers::operator=(Workers&& other) noexcept {
  if (this != &other) {
    close();
    box_ = std::move(other.box_);
  }
  return *this;
}

const std::shared_ptr<VideoAnswers>& Videos::Workers::box() {
  if (!box_) box_ = std::make_shared<VideoAnswers>();
  return box_;
}

void Videos::apply(const std::vector<inputs::InputChannel>& channels, Instant now) {
  videos_.apply(channels, now);
  start_openings();
}

void Videos::start_openings() {
  const std::shared_ptr<VideoAnswers>& box = answers_.box();
  for (video::Opening& opening : videos_.take_openings()) {
    {
      std::lock_guard lock(box->mutex);
      ++box->working;
    }
    try {
      // A provider may hang: the worker is let go, and its late answer is
      // dropped unless nothing newer was opened since.
      std::thread([opening = std::move(opening), answers = box]() mutable {
        ovanti_base::threads::set_name("ovanti-zelmor video open");
        video::Opened opened = opening.run();
        std::lock_guard lock(answers->mutex);
        answers->answers.push_back(std::move(opened));
        --answers->working;
        answers->done.notify_all();
      }).detach();
    } catch (const std::exception& e) {
      logger::warn(logs::video, "video: no thread to open {}: {}", opening.source, e.what());
      std::lock_guard lock(box->mutex);
      --box->working;
    }
  }
}

void Videos::hand_readers(const routing::Routing& routing, const std::vector<inputs::InputChannel>& channels,
                          const video_mixes::Readers& readers, Instant now) {
  // Besides those the engine names, a channel is read while the wall says
  // something watches it.
  std::set<std::string> read = shown_clips(routing, channels);
  read.insert(readers.read.begin(), readers.read.end());
  videos_.read_by(read, now);
  videos_.used_by(readers.used);
}

void Videos::turn(Instant now, const retry::Asks* asks) {
  std::vector<video::Opened> arrived;
  if (answers_) {
    std::lock_guard lock(answers_->mutex);
    arrived.swap(answers_->answers);
  }
  for (video::Opened& opened : arrived) videos_.opened(std::move(opened), now);
  if (slept_) {
    slept_ = false;
    videos_.woke(now);
  }
  videos_.poll(now, asks);
  start_openings();
}

zelmor_api::video::VideoStatuses Videos::status() const {
  return {videos_.status([](std::uint64_t stamp) { return router::us_at(stamp); })};
}

void Videos::present(Present& p) const {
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

std::vector<video_mixes::Channel> Videos::channels() const {
  std::vector<video_mixes::Channel> channels;
  for (const video::Open& open : videos_.opens())
    if (auto ring = videos_.ring(open.key())) channels.push_back({open.name(), open.key(), *ring});
  return channels;
}

void Videos::show(const std::vector<video_mixes::Preview>& previews) {
  zelmor_api::video::Wall& wall = videos_.wall();
  for (const video_mixes::Preview& p : previews) {
    videos_.show(p.key, p.ring);
    wall.set_preview(p.key, p.ring);
  }
}

void Videos::wall_rings(std::map<std::string, zelmor_api::video::FrameRing, std::less<>> outputs,
                        std::map<std::string, zelmor_api::video::FrameRing, std::less<>> mixes) {
  videos_.wall().set_outputs(std::move(outputs));
  videos_.wall().set_mixes(std::move(mixes));
}

}  // namespace parts

// ---- the store's door ----

void Store::videos_turn(Instant now) {
  videos_.turn(now, core_.setup().io ? core_.setup().io->board.asks().get() : nullptr);
  Present rows;
  videos_.present(rows);
  if (rows.videos != present_.kept().videos) {
    present_.keep(present_now());
    commit_touching(Touch::nothing);
  }
}

}  // namespace zelmor::plane
