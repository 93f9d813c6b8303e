/*
 * Shows the newest frames of video rings as textures in an ImGui window without making the window
 * wait for the pictures to be read. Drawing a picture notes its id, size and time of use; a reader
 * thread reads the newest frame at that size; the next refresh uploads the result, and later draws
 * paint the texture. The window's side keeps its sources to itself and shares with the reader only
 * the wants and results in Reads, under its lock. Call refresh at the start of a frame, before the
 * draws, since it sets the time they are stamped with.
 */
#include "ovanti-zelmor/gui/video/thumbs/thumbs.hpp"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "video/frame.hpp"

namespace zelmor::gui::thumbs {

namespace ring = zelmor_video_in::ring;
using ovanti_time::HostTime;
using ring::FrameRef;

namespace {

// In microseconds, like the time given to refresh: a picture not drawn for more than a second is
// released.
constexpr std::uint64_t kLetGo = 1'000'000;
constexpr std::uint32_t kLargest = 4096;
// No screen the window is on shows more pictures a second than this.
constexpr std::chrono::microseconds kRefresh{16'666};
// The window draws when asked, not at its display's refreshes, and a display
// without a refresh to wait for (a virtual one) draws as often as it is asked:
// frames closer together than this are one refresh to the rings, so that
// nothing is rendered for the window faster than its pictures are read.
constexpr std::chrono::nanoseconds kSameRefresh = kRefresh * 3 / 4;

std::uint8_t clamp_byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Copies a frame in memory to tightly packed RGBA at the given size, without scaling. Missing
// bytes give an all-zero picture, and rows that the source is too short for stay zero.
Picture from_memory(const ring::Memory& m, std::uint32_t width, std::uint32_t height) {
  Picture p{std::vector<std::uint8_t>(std::size_t{width} * height * 4), width, height};
  if (!m.bytes) return p;
  const std::vector<std::uint8_t>& src = *m.bytes;
  const std::size_t row_bytes = m.layout == ring::Layout::uyvy ? std::size_t{width} * 2 : std::size_t{width} * 4;
  // A stride of 0 means that the rows follow each other without padding.
  const std::size_t stride = m.stride != 0 ? m.stride : row_bytes;
  for (std::uint32_t y = 0; y < height; ++y) {
    // The last row may come without its padding. With 8 bytes of pixels, a stride of 12 and 20
    // bytes in all, the second row gives 24 > 20 + 12 - 8, which is false, so its bytes 12 to 19
    // are still read.
    if ((y + 1) * stride > src.size() + stride - row_bytes) break;
    const std::uint8_t* in = src.data() + y * stride;
    std::uint8_t* out = p.rgba.data() + std::size_t{y} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x, out += 4) {
      switch (m.layout) {
        case ring::Layout::rgba: std::copy_n(in + x * 4, 4, out); break;
        case ring::Layout::bgra:
          out[0] = in[x * 4 + 2];
          out[1] = in[x * 4 + 1];
          out[2] = in[x * 4];
          out[3] = in[x * 4 + 3];
          break;
        case ring::Layout::uyvy: {
          // One U, Y, V, Y group for two pixels; BT.601 video range.
          const std::uint8_t* g = in + (x / 2) * 4;
          // Fixed point with 8 fractional bits, where the 128 added later rounds. For grey, d and
          // e are 0: Y = 16 gives 0, and Y = 235 gives (298 * 219 + 128) >> 8 = 255. Values
          // outside that range overshoot, hence the clamping.
          const int c = 298 * ((x % 2 == 0 ? g[1] : g[3]) - 16);
          const int d = g[0] - 128;
          const int e = g[2] - 128;
          out[0] = clamp_byte((c + 409 * e + 128) >> 8);
          out[1] = clamp_byte((c - 100 * d - 208 * e + 128) >> 8);
          out[2] = clamp_byte((c + 516 * d + 128) >> 8);
          out[3] = 255;
          break;
        }
      }
    }
  }
  return p;
}

// A side drawn, in whole pixels the reader may read.
std::uint32_t pixels(float v) {
  // A side of 0.3 rounds to 0 and is raised to 1, and 5000 is cut to 4096.
  return static_cast<std::uint32_t>(std::clamp(std::lround(v), 1L, static_cast<long>(kLargest)));
}

ImU32 colour(kit::Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }

// Hands out a new number on each call, from any thread, so that two presenters don't share a
// display.
std::uint64_t next_display() {
  static std::atomic<std::uint64_t> next{1};
  return next++;
}

}  // namespace

Presenter::Presenter() : display_(next_display()) {}
// A copy is a display of its own: it takes a new number and none of the timing measured so far.
// Sharing the number would let two windows report to a ring as one display.
Presenter::Presenter(const Presenter&) : display_(next_display()) {}
Presenter& Presenter::operator=(const Presenter& other) {
  if (this != &other) {
    vsync_ = {};
    display_ = next_display();
  }
  return *this;
}

Tick Presenter::wake(HostTime now) {
  const auto [at, period] = vsync_.frame(now);
  return Tick{at, period};
}

// Passes on the ring's answer, which is false when another display already sets the ring's pace.
bool Presenter::report(const FrameRing& ring, Tick tick) const { return ring.refresh(display_, tick); }

// Frames in memory come back at their own size whatever size is asked for; GPU pictures are read
// at the requested size. This can block for seconds, so the reader calls it without holding its
// lock.
std::expected<Picture, Unreadable> read_picture(const VideoFrame& frame, std::uint32_t width, std::uint32_t height,
                                                const std::optional<Gpu>& gpu,
                                                zelmor_video::gpu::Readback& readback) {
  if (const auto* memory = std::get_if<ring::Memory>(&frame.image)) return from_memory(*memory, frame.width, frame.height);
  const auto& image = std::get<ring::Gpu>(frame.image).image;
  width = std::max(width, 1U);
  height = std::max(height, 1U);
  if (const zelmor_video::frame::GpuFrame* engine = zelmor_video::frame::engine_picture(image)) {
    // A picture can only be read through the device that it lives on, so a different device id, or
    // no device at all, ends here with a reason to show.
    if (!gpu || engine->gpu->id != (*gpu)->id)
      return std::unexpected(Unreadable{true, "its pictures are on another GPU device"});
    Picture p{{}, width, height};
    if (!gpu->read_format_into(readback, engine->target.view, width, height, zelmor_video::gpu::Format::Rgba8Unorm,
                               p.rgba))
      return std::unexpected(Unreadable{false, "the GPU did not give the picture back within 5 s"});
    return p;
  }
  auto bytes = image.thumbnail(width, height);
  if (!bytes) return std::unexpected(Unreadable{false, "the picture can't be read"});
  return Picture{std::move(*bytes), width, height};
}

// Gives the largest centred rectangle with the aspect of w by h. A 4 by 2 frame in a 200 by 200
// square has the scale min(50, 100) = 50, so it fills 200 by 100, from y = 50 to 150. Without a
// usable size the rectangle comes back unchanged.
kit::Rect fitted(kit::Rect rect, float w, float h) {
  if (!(w > 0 && h > 0) || rect.empty()) return rect;
  const float scale = std::min(rect.width() / w, rect.height() / h);
  const float fw = w * scale;
  const float fh = h * scale;
  const kit::Point c = rect.centre();
  return {{c.x - fw / 2, c.y - fh / 2}, {c.x + fw / 2, c.y + fh / 2}};
}

// What the reader thread reads: per picture the ring it follows, the size
// it is drawn at and the frame last read, and what it read. A push only
// marks its picture; the reader reads the newest frame of a marked picture
// at most once a refresh of the screen, so that the window draws once for
// each picture it shows however fast the ring fills.
struct Reads {
  // The width and height are the box drawn into, while read_width and read_height are the
  // picture's size after fitting. The pushed mark means "look again" and is also set when the ring
  // or the drawn size changes, not only by a push.
  struct Want {
    std::optional<FrameRing> ring;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<FrameRef> read;
    std::uint32_t read_width = 0;
    std::uint32_t read_height = 0;
    bool pushed = false;
    std::chrono::steady_clock::time_point last{};
  };
  struct Done {
    FrameRef frame;
    std::expected<Picture, Unreadable> picture;
  };
  std::mutex lock;
  std::condition_variable woken;
  std::map<std::string, Want> wants;
  std::map<std::string, Done> done;
  std::optional<Gpu> gpu;
  std::shared_ptr<const std::function<void()>> repaint;

  // Called through a ring's listener. An id that was let go is ignored, and the lock is released
  // before the notify so that the woken reader need not wait for it.
  void pushed(const std::string& id) {
    {
      std::lock_guard held(lock);
      const auto at = wants.find(id);
      if (at == wants.end()) return;
      at->second.pushed = true;
    }
    woken.notify_one();
  }
};

struct Thumbs::State {
  struct Source {
    std::optional<FrameRing> ring;
    std::shared_ptr<ring::Listener> listener;
    zelmor_api::video::WatchToken token;
    std::uint64_t used_at = 0;
    // The size last drawn, in pixels.
    float want_w = 0;
    float want_h = 0;
    unsigned texture = 0;
    // The shown frame's own size, for its aspect.
    float frame_w = 0;
    float frame_h = 0;
    std::optional<std::string> trouble;
    // Drawn as the page's own picture, whose refreshes the page reports.
    bool page = false;
  };

  Wall wall;
  std::optional<Gpu> gpu;
  std::shared_ptr<Textures> textures;
  bool visible = true;
  ImGuiContext* context = nullptr;
  // The time given to the last refresh. Draws stamp their source with it, which lets the next
  // refresh tell what was drawn in between.
  std::uint64_t now = 0;
  std::uint64_t uploads = 0;
  std::shared_ptr<const std::function<void()>> repaint = std::make_shared<const std::function<void()>>();
  std::map<std::string, Source> sources;
  // The preview thumbnails' presenter, and the last frame that was a refresh.
  Presenter thumbnails;
  std::optional<HostTime> refreshed;
  // Owned jointly with the reader thread, while listeners hold it only weakly.
  std::shared_ptr<Reads> reads = std::make_shared<Reads>();
  std::jthread reader;

  ~State() {
    if (reader.joinable()) {
      reader.request_stop();
      reads->woken.notify_all();
      reader.join();
    }
    // Textures are dropped only while the ImGui context they were drawn in is current.
    if (ImGui::GetCurrentContext() == context && context != nullptr)
      for (auto& [id, s] : sources)
        if (s.texture != 0) textures->drop(s.texture);
  }

  std::optional<FrameRing> ring_of(const std::string& id) const {
    // "mix:" and "out:" are four characters long. The shortest channel id, such as "in:7", is four
    // as well, so substr gives an empty name and does not throw.
    const std::string_view name = std::string_view(id).substr(4);
    if (id.starts_with("in:")) {
      return wall.preview(ChannelKey{static_cast<std::uint32_t>(std::stoul(std::string(id.substr(3))))});
    }
    if (id.starts_with("mix:")) return wall.mix(name);
    return wall.output(name);
  }

  // Finds the picture's ring again: a new one is listened to afresh, and
  // its newest frame read.
  void follow(const std::string& id, Source& s) {
    // Runs for each source on a refresh, so a ring replaced on the wall is picked up by the next
    // one. An unchanged ring returns here and keeps its listener.
    auto ring = ring_of(id);
    if (ring == s.ring) return;
    s.ring = std::move(ring);
    s.listener.reset();
    {
      std::lock_guard held(reads->lock);
      Reads::Want& want = reads->wants[id];
      want.ring = s.ring;
      want.width = pixels(s.want_w);
      want.height = pixels(s.want_h);
      // Forgetting the last read and setting the mark makes the reader take the frame already in
      // the ring, without waiting for another push.
      want.read.reset();
      want.pushed = s.ring.has_value();
    }
    if (!s.ring) return;
    // The callback holds the id and a weak pointer, not the source, so it does no harm when it
    // fires after the source is gone.
    s.listener = std::make_shared<ring::Listener>([reads = std::weak_ptr<Reads>(reads), id] {
      if (auto r = reads.lock()) r->pushed(id);
    });
    s.ring->on_push(s.listener);
    if (id.starts_with("in:") && !s.token)
      s.token = wall.watch(ChannelKey{static_cast<std::uint32_t>(std::stoul(id.substr(3)))});
    start_reader();
    reads->woken.notify_one();
  }

  // Frees the texture and the reader's entries; the caller then erases the source, which ends its
  // listener and watch. Erasing the want also tells a reader in the middle of a read to discard
  // its result.
  void let_go(const std::string& id, Source& s) {
    if (s.texture != 0) textures->drop(s.texture);
    s.texture = 0;
    std::lock_guard held(reads->lock);
    reads->wants.erase(id);
    reads->done.erase(id);
  }

  void upload(Source& s, const Picture& p, const VideoFrame& f) {
    s.texture = textures->upload(s.texture, p);
    // The frame's own size is kept, not the picture's, because rounding to whole pixels would
    // shift the aspect.
    s.frame_w = static_cast<float>(f.width);
    s.frame_h = static_cast<float>(f.height);
    s.trouble.reset();
    ++uploads;
  }

  void start_reader() {
    // The thread starts with the first ring found, and later calls leave it running.
    if (reader.joinable()) return;
    reader = ovanti_base::threads::spawn("ovanti-zelmor gui pictures", [reads = reads](std::stop_token stop) {
      using clock = std::chrono::steady_clock;
      std::map<std::string, zelmor_video::gpu::Readback> readbacks;
      std::unique_lock held(reads->lock);
      while (!stop.stop_requested()) {
        // The first marked picture whose last read is a refresh ago; else
        // the time the earliest marked one may be read again.
        const auto now = clock::now();
        std::optional<clock::time_point> next;
        auto due = reads->wants.end();
        for (auto it = reads->wants.begin(); it != reads->wants.end(); ++it) {
          if (!it->second.pushed || !it->second.ring) continue;
          const auto at = it->second.last + kRefresh;
          if (at <= now) {
            due = it;
            break;
          }
          if (!next || at < *next) next = at;
        }
        if (due == reads->wants.end()) {
          // While a marked picture waits for its turn, only a stop ends the wait early. A push to
          // another ring is seen when the wait runs out, at most one kRefresh later.
          const auto woke = [&] { return stop.stop_requested(); };
          if (next)
            reads->woken.wait_until(held, *next, woke);
          else
            reads->woken.wait(held, [&] {
              return stop.stop_requested() ||
                     std::ranges::any_of(reads->wants, [](const auto& w) { return w.second.pushed; });
            });
          continue;
        }
        const std::string id = due->first;
        Reads::Want& want = due->second;
        // Cleared before the frame is taken, so a push that arrives during the read sets the mark
        // again and is not lost.
        want.pushed = false;
        auto latest = want.ring->latest();
        if (!latest || (*latest)->width == 0) continue;
        const VideoFrame& f = **latest;
        const bool memory = std::holds_alternative<ring::Memory>(f.image);
        // GPU pictures are read at the size they will cover, not the size of the box: a 4 by 2
        // frame drawn into 200 by 200 pixels is read at 200 by 100.
        const kit::Rect at = fitted({{0, 0}, {static_cast<float>(want.width), static_cast<float>(want.height)}},
                                    static_cast<float>(f.width), static_cast<float>(f.height));
        const std::uint32_t w = memory ? f.width : pixels(at.width());
        const std::uint32_t h = memory ? f.height : pixels(at.height());
        // A mark without a new frame or a new size costs nothing more than this check.
        if (want.read && *want.read == *latest && want.read_width == w && want.read_height == h) continue;
        if (memory && !std::get<ring::Memory>(f.image).bytes) continue;
        want.read = *latest;
        want.read_width = w;
        want.read_height = h;
        // This is the time from the top of the loop, so the duration of the read counts towards
        // the refresh interval.
        want.last = now;
        const std::optional<Gpu> gpu = reads->gpu;
        // Unlocked so that neither the window nor a pushing thread waits for the GPU. The want may
        // be erased meanwhile, so its reference must not be used after this; the frame stays alive
        // through latest.
        held.unlock();
        auto picture = read_picture(f, w, h, gpu, readbacks[id]);
        held.lock();
        // A picture let go meanwhile keeps nothing.
        if (!reads->wants.contains(id)) continue;
        // A result that the window has not collected yet is replaced by the newer one. The
        // repainter runs with the lock held, so it must only request a frame and not call back
        // into anything that takes this lock.
        reads->done.insert_or_assign(id, Reads::Done{std::move(*latest), std::move(picture)});
        if (reads->repaint && *reads->repaint) (*reads->repaint)();
      }
    });
  }
};

Thumbs Thumbs::with_wall(Wall wall, std::optional<Gpu> gpu, std::shared_ptr<Textures> textures) {
  Thumbs t;
  t.state_ = std::make_shared<State>();
  t.state_->wall = std::move(wall);
  t.state_->gpu = gpu;
  // The reader gets its own copy of the device. No lock is needed, as the thread has not started
  // yet.
  t.state_->reads->gpu = std::move(gpu);
  t.state_->textures = std::move(textures);
  return t;
}

void Thumbs::set_visible(bool visible) {
  if (!state_ || state_->visible == visible) return;
  state_->visible = visible;
  // Hidden: nothing listens, so the hub renders nothing for this window.
  if (!visible)
    for (auto& [id, s] : state_->sources) {
      s.listener.reset();
      s.token.reset();
      // With the ring forgotten, the first refresh after the window is shown again finds a
      // difference in follow and listens afresh. The textures stay until that refresh decides
      // whether they are too old.
      s.ring.reset();
      std::lock_guard held(state_->reads->lock);
      state_->reads->wants.erase(id);
    }
}

void Thumbs::set_repainter(std::function<void()> repaint) {
  if (!state_) return;
  state_->repaint = std::make_shared<const std::function<void()>>(std::move(repaint));
  std::lock_guard held(state_->reads->lock);
  state_->reads->repaint = state_->repaint;
}

void Thumbs::refresh(std::uint64_t now, Presenter& page) {
  if (!state_) return;
  State& st = *state_;
  if (st.context == nullptr) st.context = ImGui::GetCurrentContext();
  if (ImGui::GetCurrentContext() != st.context) return;
  // Sources drawn since the previous refresh carry this time, so it is kept before being
  // overwritten.
  const std::uint64_t drawn_at = st.now;
  st.now = now;
  if (!st.visible) return;
  const HostTime woken = HostTime::now();
  // The limit is 3/4 of 16.666 ms, about 12.5 ms. With frames every 4 ms, those at 4, 8 and 12 ms
  // after a refresh are skipped and the one at 16 ms counts.
  const bool refreshes =
      !st.refreshed || woken.nanos >= st.refreshed->nanos + static_cast<std::uint64_t>(kSameRefresh.count());
  Tick thumbnails;
  Tick paged;
  if (refreshes) {
    st.refreshed = woken;
    thumbnails = st.thumbnails.wake(woken);
    paged = page.wake(woken);
  }
  std::map<std::string, Reads::Done> done;
  {
    std::lock_guard held(st.reads->lock);
    // Taking the results out by a swap keeps the lock short and lets the uploads run without it.
    done.swap(st.reads->done);
  }
  for (auto& [id, d] : done) {
    auto at = st.sources.find(id);
    // The source may have been let go since the read. A failed read stores its reason and leaves
    // the old texture on show.
    if (at == st.sources.end()) continue;
    if (d.picture)
      st.upload(at->second, *d.picture, *d.frame);
    else
      at->second.trouble = d.picture.error().why;
  }
  for (auto it = st.sources.begin(); it != st.sources.end();) {
    State::Source& s = it->second;
    if (now > s.used_at + kLetGo) {
      st.let_go(it->first, s);
      it = st.sources.erase(it);
      continue;
    }
    // Only rings drawn in the last frame hear of the refresh. The report comes before follow, so
    // it goes to the ring that was shown and not to its replacement.
    if (refreshes && s.ring && s.used_at == drawn_at) {
      if (s.page)
        page.report(*s.ring, paged);
      else
        st.thumbnails.report(*s.ring, thumbnails);
    }
    st.follow(it->first, s);
    // The size drawn: a picture drawn at another size is read again.
    const std::uint32_t w = pixels(s.want_w);
    const std::uint32_t h = pixels(s.want_h);
    {
      std::lock_guard held(st.reads->lock);
      if (auto at = st.reads->wants.find(it->first); at != st.reads->wants.end()) {
        Reads::Want& want = at->second;
        if (want.width != w || want.height != h) {
          want.width = w;
          want.height = h;
          want.pushed = true;
          st.reads->woken.notify_one();
        }
      }
    }
    ++it;
  }
}

// Returns the rectangle that the picture covers, or the whole one when there is nothing to show.
// Drawing is also what requests a picture: a source exists from its first draw and lasts while
// draws keep renewing its time.
kit::Rect Thumbs::draw(const std::string& id, kit::Rect rect, float radius,
                       std::optional<std::pair<kit::Rgba, kit::Rgba>> empty, bool page) {
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const auto placeholder = [&] {
    if (empty) {
      painter->AddRectFilled({rect.min.x, rect.min.y}, {rect.max.x, rect.max.y}, colour(empty->second), radius);
      painter->AddRect({rect.min.x, rect.min.y}, {rect.max.x, rect.max.y}, colour(empty->first), radius, 0, 1);
    }
    return rect;
  };
  if (!state_ || !state_->visible || rect.empty()) return placeholder();
  State& st = *state_;
  if (st.context == nullptr) st.context = ImGui::GetCurrentContext();
  const State::Source* drawn = nullptr;
  if (ImGui::GetCurrentContext() != st.context) {
    // Drawn off screen (a screenshot's still, on the window's GL context):
    // the pictures the window holds, as it holds them, asking for none.
    const auto at = st.sources.find(id);
    if (at != st.sources.end()) drawn = &at->second;
  } else {
    auto [at, made] = st.sources.try_emplace(id);
    State::Source& s = at->second;
    s.used_at = st.now;
    s.page = page;
    const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
    // Sizes are noted in framebuffer pixels, so 200 units at a scale of 2 ask for 400. An unset
    // scale counts as 1.
    s.want_w = rect.width() * (scale.x > 0 ? scale.x : 1);
    s.want_h = rect.height() * (scale.y > 0 ? scale.y : 1);
    // A new source is followed at once, so its ring is listened to from the first frame that draws
    // it.
    if (made) st.follow(id, s);
    drawn = &s;
  }
  // The texture stays 0 until a refresh has uploaded the first picture.
  if (drawn == nullptr || drawn->texture == 0) return placeholder();
  const State::Source& s = *drawn;
  const kit::Rect shown = fitted(rect, s.frame_w, s.frame_h);
  const auto texture = reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(s.texture));
  if (radius > 0)
    painter->AddImageRounded(texture, {shown.min.x, shown.min.y}, {shown.max.x, shown.max.y}, {0, 0}, {1, 1},
                             IM_COL32_WHITE, radius);
  else
    painter->AddImage(texture, {shown.min.x, shown.min.y}, {shown.max.x, shown.max.y});
  return shown;
}

kit::Rect Thumbs::paint(ChannelKey key, kit::Rect rect, kit::Rgba stroke, kit::Rgba fill) {
  return draw("in:" + std::to_string(key.value), rect, 0, std::pair{stroke, fill});
}
kit::Rect Thumbs::paint_mix(std::string_view mix, kit::Rect rect) {
  return draw("mix:" + std::string(mix), rect, 0, std::nullopt);
}
kit::Rect Thumbs::paint_output(std::string_view output, kit::Rect rect) {
  // Marks the output as the page's own picture, so its ring is paced by the page's presenter. The
  // rounded variant uses the same id and therefore the same source, but leaves the pacing to the
  // thumbnails.
  return draw("out:" + std::string(output), rect, 0, std::nullopt, true);
}
kit::Rect Thumbs::paint_output_rounded(std::string_view output, kit::Rect rect, float radius) {
  return draw("out:" + std::string(output), rect, radius, std::nullopt);
}

// Asks the ring and not the textures, so it can be true before the picture was ever read or drawn.
bool Thumbs::has_picture(ChannelKey key) const {
  if (!state_) return false;
  const auto ring = state_->wall.preview(key);
  const auto latest = ring ? ring->latest() : std::nullopt;
  return latest && (*latest)->width > 0;
}

const std::optional<Gpu>& Thumbs::gpu() const {
  static const std::optional<Gpu> none;
  return state_ ? state_->gpu : none;
}

std::optional<Wall> Thumbs::wall() const {
  if (!state_) return std::nullopt;
  return state_->wall;
}

// Gives the reason the last read failed, for outputs only. The next successful upload clears it,
// and an output that is not drawn has none.
std::optional<std::string> Thumbs::trouble(std::string_view output) const {
  if (!state_) return std::nullopt;
  const auto at = state_->sources.find("out:" + std::string(output));
  return at == state_->sources.end() ? std::nullopt : at->second.trouble;
}

std::uint64_t Thumbs::uploads() const { return state_ ? state_->uploads : 0; }

}  // namespace zelmor::gui::thumbs
