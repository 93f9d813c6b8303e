/*
 * Keeps one `Open` for each enabled video channel and moves it between opening, playing, failing
 * and waiting. New rows, new readers and the regular poll put openings in a queue; whoever takes
 * one runs it, possibly on a worker, and gives the result back to the manager, which accepts it
 * only if its name and generation still fit. Pictures go through a ring that belongs to the
 * channel's key, so it outlives a change of source or name. Time comes in as an argument, and a
 * source is closed, retried or given up only when one of the manager's calls looks at it.
 */
#include "ovanti-zelmor/video/sources/videos.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::video {
namespace {

constexpr const char* target = "zelmor::video";
namespace health = zelmor_video_in::health;
using zelmor_api::video::VideoState;

// What a source that failed shows while the hub opens it again.
health::Failed tried_again(std::string_view why) {
  return health::Failed{fmt::format("{}; trying again", why)};
}

// None when the row has no clip, so other sources are matched without a beat. A clip with no start
// beat starts at beat 0.
std::optional<ovanti_clip::BeatMap> beat_of(const inputs::InputChannel& row) {
  auto clip = row.video_clip();
  if (!clip) return std::nullopt;
  return ovanti_clip::BeatMap{clip->bars, clip->bpm, clip->start_beat.value_or(0)};
}

// Used for a channel that nobody gave a use for: full HD in both cases, at 60 fps when it is
// watched on the wall and 1 fps when not.
src::Used default_used(bool watched) {
  return {std::pair<std::uint32_t, std::uint32_t>{1920, 1080}, watched ? 60.0f : 1.0f};
}

// A source that is live but stalled counts as idle; the other states map one to one.
VideoState state_of(const Health& h) {
  struct {
    bool stalled;
    VideoState operator()(const health::Opening&) const { return VideoState::opening; }
    VideoState operator()(const health::Waiting&) const { return VideoState::waiting; }
    VideoState operator()(const health::Live&) const { return stalled ? VideoState::idle : VideoState::live; }
    VideoState operator()(const health::NeedsPermission&) const { return VideoState::needs_permission; }
    VideoState operator()(const health::Gone&) const { return VideoState::gone; }
    VideoState operator()(const health::Failed&) const { return VideoState::failed; }
  } of{h.stalled};
  return std::visit(of, h.state);
}

bool same_error(const src::OpenError& a, const src::OpenError& b) {
  return a == b;
}

// Text that does not parse as a source is not a camera.
bool is_camera(std::string_view source) {
  auto ref = src::SourceRef::parse(source);
  return ref && ref->kind == src::SourceKind::camera;
}

float rounded(float fps) {
  return std::round(fps);
}

}  // namespace

// ---- one opening ----

Opened Opening::run() const {
  Opened out{name, src::OpenError::failed(""), generation};
  auto ref = src::SourceRef::parse(source);
  if (!ref) {
    out.result = src::OpenError::failed(ref.error().to_string());
  } else {
    const Providers& all = providers ? *providers : platform();
    // Stays the answer when no provider handles this kind.
    out.result = src::OpenError::unsupported(
        fmt::format("no backend here opens {} sources", src::display_name(ref->kind)));
    for (const Provider& p : all) {
      const auto kinds = p->kinds();
      if (std::find(kinds.begin(), kinds.end(), ref->kind) == kinds.end()) continue;
      auto result = p->open(source, request, writer);
      if (auto* e = std::get_if<src::OpenError>(&result);
          e && (e->kind == src::OpenError::Kind::not_there || e->kind == src::OpenError::Kind::unsupported)) {
        out.result = std::move(result);
        continue;
      }
      out.result = std::move(result);
      break;
    }
  }
  // Set last, after the provider has returned, whatever it answered: from here on the manager no
  // longer counts this worker as hanging.
  token->store(true, std::memory_order_release);
  return out;
}

// ---- one channel ----

Open::Open(std::string name, std::string source, Key key, FrameRing ring)
    : name_(std::move(name)), source_(std::move(source)), writer_(std::move(ring)), key_(key) {}

// Decides between the channel's real state and "not shown". An unread channel still counts while
// it holds a source, is opening, or was refused in a way that only a change can cure, so that the
// reason stays visible.
bool Open::active() const {
  return read_ || source_handle_ || opening_ || waits_for_change();
}

// A pause belongs to the back-off, so it counts only while the back-off decides the next attempt,
// not while a fixed time or `Never` does.
bool Open::paused() const {
  return !source_handle_ && std::holds_alternative<std::monostate>(retry_at_) && backoff_.failing() &&
         backoff_.paused;
}

void Open::reset_backoff(Time now) {
  if (backoff_.failing()) backoff_.revive(now);
}

Opening Open::open(std::uint64_t& counter, const std::optional<Providers>& providers, Time now) {
  // The old source goes first, so it is closed before the new opening runs.
  source_handle_.reset();
  // The counter is shared by the manager's channels and is raised before use, so no two openings
  // have the same generation and none has 0.
  generation_ = ++counter;
  retry_at_ = std::monostate{};
  // A new writer on the same ring: whoever shows the ring keeps it, while the delay and the state
  // are set afresh on the new writer's edge.
  writer_ = FrameWriter(writer_.ring());
  writer_.edge()->set_upstream(std::chrono::milliseconds(upstream_ms_));
  writer_.set_state(health::Opening{});
  auto token = std::make_shared<std::atomic<bool>>(false);
  // The token is held on both sides: the worker sets it, and the manager reads it to tell a slow
  // opening from a finished one.
  opening_ = std::pair{now, token};
  src::OpenRequest request{want_, beat_, std::chrono::milliseconds(upstream_ms_), used_};
  return Opening{name_, source_, providers, std::move(request), writer_, std::move(token), generation_};
}

// Takes in the answer of an opening, or the failure that `poll` makes up for one that hangs.
// Success keeps the source; an error chooses both the words shown and what decides the next
// attempt: the back-off, a fixed time or nothing.
void Open::opened(std::variant<std::unique_ptr<src::VideoSource>, src::OpenError> result, Time now) {
  opening_.reset();
  if (auto* s = std::get_if<std::unique_ptr<src::VideoSource>>(&result)) {
    title_ = (*s)->desc().name;
    ours_ = (*s)->ours();
    logger::info(target, "video: {} opened {}", name_, source_);
    (*s)->used(used_);
    source_handle_ = std::move(*s);
    last_error_.reset();
    opened_at_ = now;
    frames_at_open_ = writer_.edge()->health().frames;
    // The back-off ends with the source's first picture (in `poll`), not
    // here: one that opens and fails before any picture backs off as one
    // that can't open, rather than being opened again every second.
    if (after_sleep_) {
      status_ = health::Waiting{"reconnecting after sleep…"};
    } else {
      status_.reset();
    }
    return;
  }
  src::OpenError& e = std::get<src::OpenError>(result);
  // The same error again is not logged again. `last_error_` is cleared by a success or by closing
  // an unread channel, after which it is logged anew.
  if (!last_error_ || !same_error(*last_error_, e))
    logger::warn(target, "video: {} could not open {}: {}", name_, source_, e.to_string());
  using K = src::OpenError::Kind;
  State shown;
  switch (e.kind) {
    case K::not_there:
      shown = health::Waiting{fmt::format("waiting for {} (not there now)", source_)};
      // `retry_at_` stays empty here, which leaves the next attempt to the back-off.
      backoff_.failed(now);
      break;
    case K::permission:
      shown = health::NeedsPermission{e.permission};
      // The camera permission is looked at again every two seconds, so granting it is noticed
      // soon. With `Never`, `poll` does not find the channel due.
      retry_at_ =
          e.permission == src::Permission::camera ? RetryAt(now + std::chrono::seconds(2)) : RetryAt(Never{});
      break;
    case K::unsupported:
      shown = health::Failed{e.text};
      retry_at_ = Never{};
      break;
    case K::failed:
      shown = tried_again(e.text);
      backoff_.failed(now);
      break;
  }
  writer_.set_state(shown);
  status_ = std::move(shown);
  last_error_ = std::move(e);
}

// Closes the source and shows why. An empty `at` leaves the next attempt to the back-off, so a
// caller that wants a wait reports the failure there first.
void Open::close_for_retry(State state, RetryAt at) {
  source_handle_.reset();
  writer_.set_state(state);
  status_ = std::move(state);
  retry_at_ = at;
}

// Closes a channel that has gone unread for `after`. It may be called at any time: without a
// running countdown, or with a reader, it does nothing.
void Open::close_unread_after(Time now, Clock::duration after) {
  if (!unread_since_ || read_ || now - *unread_since_ < after) return;
  unread_since_.reset();
  // A refusal is kept, so its reason stays on show instead of turning into "not shown".
  if (waits_for_change()) return;
  if (source_handle_ || opening_)
    logger::info(target, "video: {} closed {}: nothing shows it", name_, source_);
  // The worker may still be blocked in a provider, so its token moves to the list that limits
  // hanging workers.
  if (opening_) abandoned_.push_back(opening_->second);
  opening_.reset();
  // No opening has generation 0, so an answer that is still on its way will be dropped.
  generation_ = 0;
  source_handle_.reset();
  last_error_.reset();
  status_.reset();
  retry_at_ = std::monostate{};
  woke_.reset();
  opened_at_.reset();
  after_sleep_ = false;
  // The next reader starts with a new back-off and does not inherit the old waits or a pause.
  backoff_ = retry::Backoff(backoff_.base, true);
}

// The writer's own state, with two corrections. While an opening runs, the result of the last
// attempt stays on show, so a retried source keeps saying "waiting for …" and does not flip to
// opening each time. After a sleep, a reopened source that is still waiting says it is
// reconnecting.
Health Open::health() const {
  Health h = writer_.edge()->health();
  if (status_ && (std::holds_alternative<health::Opening>(h.state) ||
                  (std::holds_alternative<health::Waiting>(h.state) && after_sleep_ && source_handle_)))
    h.state = *status_;
  // A source read and still open that says it failed is closed and opened
  // again at the next poll: it says so from the moment it fails.
  else if (auto* f = std::get_if<health::Failed>(&h.state); f && read_ && source_handle_)
    h.state = tried_again(f->text);
  return h;
}

VideoLive Open::live() const {
  VideoLive out;
  out.name = title_;
  out.ours = ours_;
  if (!active()) {
    out.line = kNotShown;
    out.state = VideoState::idle;
    return out;
  }
  const Health h = health();
  out.state = state_of(h);
  // Tells a camera that was not found from one that waits for another reason, such as reconnecting
  // after a sleep; just the first is called unplugged.
  const bool not_there = last_error_ && last_error_->kind == src::OpenError::Kind::not_there;
  if (is_camera(source_) &&
      (out.state == VideoState::gone || (out.state == VideoState::waiting && not_there))) {
    out.line = zelmor_api::state::unplugged_words(title_ ? *title_ : "Its camera");
    out.unplugged = true;
  } else if (out.state == VideoState::live) {
    out.line =
        h.noted(fmt::format("live · {}×{} · {} fps", h.width, h.height, health::rate_text(rounded(h.fps))));
  } else if (h.stalled) {
    out.line = "idle: no new frame";
  } else {
    out.line = retry::said(h.line(), paused());
  }
  if (auto* p = std::get_if<health::NeedsPermission>(&h.state))
    out.permission = zelmor_api::video::permission(p->permission);
  if (source_handle_) {
    if (auto clip = source_handle_->clip()) {
      out.clip = true;
      // For example, 300 frames at 30 fps give 10 seconds; an unknown rate gives 0 and not a
      // division by zero.
      out.clip_seconds = clip->fps > 0 ? double(clip->frames) / clip->fps : 0;
    }
  }
  out.sized = h.width != 0;
  out.width = h.width;
  out.height = h.height;
  out.fps = rounded(h.fps);
  // An unplugged camera is not shown as paused, even when its back-off is.
  out.paused = !out.unplugged && paused();
  return out;
}

// The row for the API. Unlike the live line it gives the rate unrounded, and the time of the last
// picture is filled in only if there was one and the caller passed a way to convert it.
zelmor_api::video::VideoStatus Open::status(const std::function<std::uint64_t(std::uint64_t)>& us_at) const {
  zelmor_api::video::VideoStatus row;
  row.channel = zelmor_api::state::channel_id("local", name_);
  row.source = source_;
  const Health h = health();
  if (active()) {
    row.state = state_of(h);
    row.status = h.line();
  } else {
    row.state = VideoState::idle;
    row.status = kNotShown;
  }
  row.frames = h.frames;
  row.dropped = h.dropped;
  row.fps = h.fps;
  row.width = h.width;
  row.height = h.height;
  if (h.age)
    row.age_ms = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(*h.age).count());
  if (h.last && us_at) row.last_ts = us_at(*h.last);
  row.upstream_ms = upstream_ms_;
  return row;
}

// ---- the manager ----

Videos::Videos(std::optional<Providers> providers) : providers_{std::move(providers)} {}

src::Used Videos::default_use(Key key) const {
  return default_used(watched(key));
}

// Starts an opening unless two earlier workers of this channel still hang. Nothing is changed in
// that case, so the next poll finds the channel due again and starts it once a worker has ended.
void Videos::start(Open& open, Time now) {
  std::erase_if(open.abandoned_, [](const auto& t) { return t->load(std::memory_order_acquire); });
  if (open.abandoned_.size() >= 2) return;
  openings_.push_back(open.open(generation_, providers_.list, now));
}

// Brings the opens in line with the rows in an order that matters: offer new beats, close what no
// longer matches, then update or create. Name, source, wanted video, key and beat must all match
// for a source to stay open; a delay is changed in place.
void Videos::apply(const std::vector<inputs::InputChannel>& channels, Time now) {
  struct Wanted {
    const inputs::InputChannel* row;
    Key key;
    std::optional<ovanti_clip::BeatMap> beat;
  };
  std::vector<Wanted> wanted;
  for (const inputs::InputChannel& c : channels) {
    // The source and the key are read without a further check below, so rows lacking either stop
    // here.
    if (c.kind != inputs::InputKind::video || !c.enabled || c.of || !c.device || !c.key) continue;
    wanted.push_back({&c, Key{*c.key}, beat_of(c)});
  }
  // A clip's new beat is offered to its open source first.
  for (Open& o : opens_) {
    for (const Wanted& w : wanted) {
      if (w.row->name != o.name_ || *w.row->device != o.source_ || w.row->video != o.want_ || w.key != o.key_)
        continue;
      // This comes before the matching, which compares beats: a clip going from 120 to 90 bpm
      // stays open if its source accepts the new map. If it refuses, or none is open, the beat
      // still differs and the channel is made anew.
      if (w.beat && w.beat != o.beat_ && o.source_handle_ && o.source_handle_->retime(*w.beat)) {
        logger::info(target, "video: {} re-timed", o.name_);
        o.beat_ = w.beat;
      }
    }
  }
  // Only the opens that still match a row exactly stay.
  std::vector<Open> kept;
  for (Open& o : opens_) {
    const bool matches = std::any_of(wanted.begin(), wanted.end(), [&](const Wanted& w) {
      return w.row->name == o.name_ && *w.row->device == o.source_ && w.row->video == o.want_ &&
             w.key == o.key_ && w.beat == o.beat_;
    });
    if (matches) {
      kept.push_back(std::move(o));
      continue;
    }
    logger::info(target, "video: {} closed {}", o.name_, o.source_);
    // The ring goes only when no row has its key any more. A channel changing from one source to
    // another under key 7 keeps its ring and its place on the wall.
    if (std::none_of(wanted.begin(), wanted.end(), [&](const Wanted& w) { return w.key == o.key_; })) {
      wall_.remove(o.key_);
      rings_.erase(o.key_);
    }
  }
  // The opens left behind are destroyed here, and their sources with them. An answer still on its
  // way for one of them finds no matching generation.
  opens_ = std::move(kept);
  for (const Wanted& w : wanted) {
    auto same =
        std::find_if(opens_.begin(), opens_.end(), [&](const Open& o) { return o.name_ == w.row->name; });
    if (same != opens_.end()) {
      if (same->upstream_ms_ != w.row->offset_ms) {
        same->upstream_ms_ = w.row->offset_ms;
        same->writer_.edge()->set_upstream(std::chrono::milliseconds(w.row->offset_ms));
      }
      continue;
    }
    auto ring = rings_.try_emplace(w.key).first->second;
    auto shown = shown_.find(w.key);
    // A ring put in place by `show` wins over the channel's own, also when the channel is created
    // after that call.
    wall_.set(w.key, shown != shown_.end() ? shown->second : ring);
    Open o(w.row->name, *w.row->device, w.key, ring);
    o.beat_ = w.beat;
    o.want_ = w.row->video;
    o.upstream_ms_ = w.row->offset_ms;
    o.writer_.edge()->set_upstream(std::chrono::milliseconds(o.upstream_ms_));
    // Readers and uses are remembered from the last calls, so a new channel opens at once and with
    // the right use. Both must be set before `open`, which copies the use into its request.
    o.read_ = readers_.contains(o.name_) || watched(w.key);
    auto use = uses_.find(o.name_);
    o.used_ = use != uses_.end() ? use->second : default_use(w.key);
    if (o.read_) openings_.push_back(o.open(generation_, providers_.list, now));
    opens_.push_back(std::move(o));
  }
}

// Losing the last reader only starts a countdown; a reader who returns before `kUnread` finds the
// source still open. Being watched on the wall counts as reading. A channel that gains a reader
// and has nothing open starts right away, without waiting for its back-off.
void Videos::read_by(const std::set<std::string>& readers, Time now) {
  for (Open& o : opens_) {
    const bool read = readers.contains(o.name_) || watched(o.key_);
    if (o.read_ && !read) {
      o.read_ = false;
      o.unread_since_ = now;
    } else if (!o.read_ && read) {
      o.read_ = true;
      o.unread_since_.reset();
      if (!o.source_handle_ && !o.opening_ && !o.waits_for_change()) start(o, now);
    }
    o.close_unread_after(now, kUnread);
  }
  readers_ = readers;
}

// Channels not named get the default, which depends on whether they are watched, so this has to be
// called again after a watch begins or ends. Sources hear only of a use that differs.
void Videos::used_by(const std::map<std::string, src::Used>& uses) {
  for (Open& o : opens_) {
    auto use = uses.find(o.name_);
    const src::Used fresh = use != uses.end() ? use->second : default_use(o.key_);
    if (fresh == o.used_) continue;
    o.used_ = fresh;
    if (o.source_handle_) o.source_handle_->used(fresh);
  }
  uses_ = uses;
}

// Shows another ring in a channel's place, or its own again when given none. The choice is
// remembered even for a key without a channel, and `apply` uses it when one appears.
void Videos::show(Key key, std::optional<FrameRing> ring) {
  auto own = rings_.find(key);
  if (ring) {
    shown_.insert_or_assign(key, *ring);
    if (own != rings_.end()) wall_.set(key, *ring);
  } else {
    shown_.erase(key);
    if (own != rings_.end()) wall_.set(key, own->second);
  }
}

// One look at each channel: first what its open source reports, then recovery and sleep, then a
// hanging opening, and last whether a new attempt is due. A source closed in an early step can
// therefore be opened again in the same call.
void Videos::poll(Time now, const retry::Asks* asks) {
  for (Open& o : opens_) {
    o.close_unread_after(now, kUnread);
    if (!o.read_) continue;
    if (o.source_handle_) {
      // A copy, because closing sets a new state on the writer while `g`, `f` and `p` still point
      // into this one.
      const State state = o.writer_.edge()->state();
      if (auto* g = std::get_if<health::Gone>(&state)) {
        logger::info(target, "video: {}'s source {} went ({}); waiting for it", o.name_, o.source_, g->text);
        o.backoff_.failed(now);
        o.close_for_retry(*g, std::monostate{});
      } else if (auto* f = std::get_if<health::Failed>(&state)) {
        logger::warn(target, "video: {}'s source {} failed: {}; trying again", o.name_, o.source_, f->text);
        o.backoff_.failed(now);
        o.close_for_retry(tried_again(f->text), std::monostate{});
      } else if (auto* p = std::get_if<health::NeedsPermission>(&state);
                 p && p->permission == src::Permission::camera) {
        o.close_for_retry(*p, now + std::chrono::seconds(2));
      }
    }
    const Health h = o.health();
    // The first picture since the opening ends the back-off, so the next failure waits one second
    // again and not, say, eight.
    if (o.source_handle_ && !o.after_sleep_ && o.backoff_.failing() && h.frames > o.frames_at_open_)
      o.backoff_.recovered();
    bool reopened = false;
    if (o.woke_) {
      // A picture since waking proves the source survived; with no source there is nothing left to
      // check.
      if (!o.source_handle_ || h.frames > o.woke_->second) {
        o.woke_.reset();
      } else if (now - o.woke_->first >= std::chrono::seconds(3)) {
        logger::info(target, "video: {}'s source {} sent nothing since the machine woke; reopening it",
                     o.name_, o.source_);
        o.woke_.reset();
        o.after_sleep_ = true;
        // Clearing the back-off makes the channel due at once, so the new opening starts further
        // down in this call.
        o.backoff_.recovered();
        o.close_for_retry(health::Waiting{"reconnecting after sleep…"}, std::monostate{});
        reopened = true;
      }
    }
    if (!reopened && o.after_sleep_ && o.source_handle_) {
      if (h.frames > 0) {
        logger::info(target, "video: {}'s source {} is back after the sleep", o.name_, o.source_);
        o.after_sleep_ = false;
        o.status_.reset();
        // `after_sleep_` held this back above, so a back-off from failed reopenings is cleared
        // here.
        o.backoff_.recovered();
      } else if (o.opened_at_ && now - *o.opened_at_ >= std::chrono::seconds(10)) {
        logger::warn(target, "video: {}'s source {} reopened after the sleep and sent nothing; trying again",
                     o.name_, o.source_);
        o.backoff_.failed(now);
        o.close_for_retry(health::Failed{"no picture since the machine woke; trying again"},
                          std::monostate{});
      }
    }
    // An opening whose token is set has finished and just waits to be handed back, so it is not
    // given up however late that is.
    if (o.opening_ && !o.opening_->second->load(std::memory_order_acquire) &&
        now - o.opening_->first >= kHang) {
      // Must come before `opened`, which lets go of the opening and its token. The generation
      // stays, so an answer that arrives before the next attempt starts is still accepted.
      o.abandoned_.push_back(o.opening_->second);
      o.opened(src::OpenError::failed(fmt::format("did not open within {} s", kHang.count())), now);
    }
    if (o.source_handle_) continue;
    if (asks) {
      // A Retry is heeded only for a channel without a source; the cursor keeps its place in the
      // asks between polls.
      o.backoff_.heed(asks->since(o.backoff_.cursor, retry::VideoSource{o.name_}), now);
    }
    if (o.opening_) continue;
    bool due = false;
    // `Never` fits neither branch and is not due.
    if (std::holds_alternative<std::monostate>(o.retry_at_)) {
      due = o.backoff_.may_try(now);
    } else if (auto* at = std::get_if<Time>(&o.retry_at_)) {
      due = *at <= now;
    }
    if (due) start(o, now);
  }
}

// Notes the picture count of each open source, so that `poll` can tell after three seconds whether
// it still sends. A channel that was failing gets its back-off revived, since the sleep may have
// changed what was wrong.
void Videos::woke(Time now) {
  for (Open& o : opens_) {
    if (o.source_handle_) {
      o.woke_ = std::pair{now, o.writer_.edge()->health().frames};
    } else if (o.backoff_.failing()) {
      o.reset_backoff(now);
    }
  }
}

void Videos::opened(Opened opened, Time now) {
  for (Open& o : opens_) {
    // The name alone is not enough: the channel may have been closed or opened again since. A
    // result that fits nowhere is destroyed on return, which closes any source in it.
    if (o.name_ == opened.name && o.generation_ == opened.generation && opened.generation != 0) {
      o.opened(std::move(opened.result), now);
      return;
    }
  }
  logger::debug(target, "video: {}'s open was superseded", opened.name);
}

std::vector<std::pair<std::string, VideoLive>> Videos::live() const {
  std::vector<std::pair<std::string, VideoLive>> out;
  out.reserve(opens_.size());
  for (const Open& o : opens_) out.emplace_back(o.name_, o.live());
  return out;
}

std::vector<zelmor_api::video::VideoStatus> Videos::status(
    const std::function<std::uint64_t(std::uint64_t)>& us_at) const {
  std::vector<zelmor_api::video::VideoStatus> out;
  out.reserve(opens_.size());
  for (const Open& o : opens_) out.push_back(o.status(us_at));
  return out;
}

// Pairs of source text and channel id, in the form `list` takes to mark a source as in use.
// Channels that are not shown are included.
std::vector<std::pair<std::string, std::string>> Videos::in_use() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Open& o : opens_) out.emplace_back(o.source_, zelmor_api::state::channel_id("local", o.name_));
  return out;
}

}  // namespace zelmor::video
