/*
 * Holds the rules for capture targets: how a reference is read, which windows are offered, what
 * size and rate a stream gets and what an app's capture shows. For an app, apps_now() finds the
 * processes, app_views() gathers their windows, app_view() picks a display or one window, and
 * app_filter() turns that into the stream's filter. Nothing is remembered between calls; the
 * system is asked afresh, so a window or display can vanish between two steps, and app_filter()
 * then returns none.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "video-screens/screens.hpp"

namespace zelmor_video_screens {
namespace {

using src::SourceKind;

// Reads decimal digits with at most one leading plus: "+7" and "007" give 7, while "", "-1", " 7"
// and "4294967296" give none.
std::optional<std::uint32_t> number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + std::uint64_t(c - '0');
    // Checked after each digit, so n stays small enough that the next multiplication cannot
    // overflow 64 bits.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

bool blank(const std::optional<std::string>& title) {
  return !title || ovanti_base::text::trim_white_space(*title).empty();
}

// Both sides count: 40×40 passes, 400×39 does not.
bool big(const pv::Window& w) {
  return w.bounds.width >= 40 && w.bounds.height >= 40;
}

std::uint32_t clamp_u32(double v) {
  // std::clamp would hand a NaN on, and converting that to an integer is undefined.
  if (std::isnan(v)) return 0;
  return static_cast<std::uint32_t>(std::clamp(v, 0.0, 4294967295.0));
}

// Nearest, halves away from zero.
std::uint32_t rounded(double v) {
  return clamp_u32(std::round(v));
}

// False for a missing, zero, negative, infinite or not-a-number rate, so that callers fall back to
// another.
bool positive(std::optional<float> v) {
  return v && std::isfinite(*v) && *v > 0;
}

// The display holding the centres of most of the windows, the later one of
// equal counts; none when no centre lies on any.
std::optional<std::uint32_t> most(const std::vector<pv::Display>& displays,
                                  const std::vector<pv::Window>& windows) {
  std::optional<std::uint32_t> best;
  std::size_t best_count = 0;
  for (const pv::Display& d : displays) {
    const auto count = std::size_t(std::count_if(windows.begin(), windows.end(), [&](const pv::Window& w) {
      return d.bounds.holds(w.bounds.x + w.bounds.width / 2, w.bounds.y + w.bounds.height / 2);
    }));
    // Counts of 2, 2 and 0 choose the second display. Asking for at least one keeps a count of 0
    // from matching the initial best_count.
    if (count >= 1 && count >= best_count) {
      best = d.id;
      best_count = count;
    }
  }
  return best;
}

}  // namespace

// Checks the form alone: whether the display, window or app exists is left to the caller. A bundle
// is taken as it stands, whereas displays and windows must be numbers of 32 bits.
std::variant<Target, src::OpenError> Target::parse(std::string_view text) {
  auto ref = src::SourceRef::parse(text);
  if (!ref) return src::OpenError::failed(ref.error().to_string());
  switch (ref->kind) {
    case SourceKind::screen:
      if (auto n = number(ref->value)) return Target{Display{*n}};
      return src::OpenError::failed(fmt::format("{}: a {} is named by its number", text, "display"));
    case SourceKind::window:
      if (auto n = number(ref->value)) return Target{Window{*n}};
      return src::OpenError::failed(fmt::format("{}: a {} is named by its number", text, "window"));
    case SourceKind::app:
      return Target{App{ref->value}};
    default:
      return src::OpenError::unsupported(
          fmt::format("{} is a {} source, not a screen, window or app", text, src::display_name(ref->kind)));
  }
}

// This process's own windows need a title and 40×40, on screen or not. Others on screen pass as
// they are, while those off screen must belong to one of `app_pids` and meet the same title and
// size rule. An untitled 30×30 window of another process is thus offered while shown and left out
// once hidden.
bool listed(const pv::Window& w, std::int32_t own, const std::vector<std::int32_t>& app_pids) {
  if (w.layer != 0) return false;
  if (!(w.bounds.width > 2) || !(w.bounds.height > 2)) return false;
  if (w.pid == own) return !blank(w.title) && big(w);
  if (w.on_screen) return true;
  return std::find(app_pids.begin(), app_pids.end(), w.pid) != app_pids.end() && !blank(w.title) && big(w);
}

std::string window_name(std::string_view owner, const std::optional<std::string>& title) {
  if (title) {
    const std::string_view trimmed = ovanti_base::text::trim_white_space(*title);
    // A title equal to the owner adds nothing: " Notes " owned by "Notes" gives "Notes".
    if (!trimmed.empty() && trimmed != owner) return fmt::format("{} — {}", owner, trimmed);
  }
  return std::string(owner);
}

std::vector<pv::App> apps(pv::ScreenSystem& system) {
  std::vector<pv::App> out;
  for (pv::App& a : system.apps()) {
    // The bundle is what a reference stores, so an app without one could not be opened again.
    if (!a.regular || a.bundle.empty()) continue;
    if (a.name.empty()) a.name = a.bundle;
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<std::string> displays(pv::ScreenSystem& system) {
  std::vector<std::string> out;
  std::size_t place = 0;
  for (const pv::Display& d : system.displays()) {
    // Counts named displays too, so the number is the place in the whole list.
    ++place;
    out.push_back(d.name.empty() ? fmt::format("Display {}", place) : d.name);
  }
  return out;
}

// A wanted width or height wins over the wish, and a missing side follows the source's shape:
// width 1280 of a 1920×1080 source gives 1080 × 1280 / 1920 = 720. The wish limits the size just
// when neither side is given.
Sized size(const Sizing& sizing, const src::Used& wish) {
  // At least 1, so that the divisions below cannot divide by zero.
  const double w = std::max(sizing.source_width, 1.0), h = std::max(sizing.source_height, 1.0);
  std::uint32_t width = 0, height = 0;
  if (sizing.width) {
    width = *sizing.width;
    height = sizing.height ? *sizing.height : rounded(h * *sizing.width / w);
  } else if (sizing.height) {
    height = *sizing.height;
    width = rounded(w * *sizing.height / h);
  } else {
    const double s = std::max(sizing.scale, 1.0);
    std::tie(width, height) = src::fit_within(rounded(w * s), rounded(h * s), wish.size);
  }
  // Shrinks the longer side to 3840 and never enlarges: 5120×2880 gives k = 0.75 and 3840×2160.
  // This holds for wanted sizes too. The lower bound of 2 saves a thin side: 10000×1 becomes
  // 3840×2.
  const double k = std::min(1.0, 3840.0 / std::max<double>({double(width), double(height), 1.0}));
  width = std::max<std::uint32_t>(rounded(width * k), 2);
  height = std::max<std::uint32_t>(rounded(height * k), 2);
  const float fallback = positive(wish.fps) ? *wish.fps : 60.0f;
  // The wanted rate comes first, then the wish's, then 60. A rate of 0.5 becomes 1 and 400 becomes
  // 240.
  const float rate = std::clamp(positive(sizing.rate) ? *sizing.rate : fallback, 1.0f, 240.0f);
  // Capture::used compares rates for equality, so rounding keeps tiny differences, such as
  // 29.97003 against 29.97, from reconfiguring the stream.
  return {width, height, static_cast<float>(std::round(double(rate) * 1000) / 1000)};
}

pv::StreamConfig configuration(const Sized& sized, bool scales_to_fit) {
  pv::StreamConfig c;
  c.width = sized.width;
  c.height = sized.height;
  c.rate = std::clamp(double(sized.rate), 1.0, 240.0);
  // Callers pass true for apps, whose stream keeps a display's size even while it shows a single
  // window.
  c.scales_to_fit = scales_to_fit;
  c.queue_depth = 5;
  c.cursor = true;
  return c;
}

// Gone stands for a source that is missing or was stopped by the user, Failed for the rest. An
// unknown code falls to Failed with the stream's own text.
health::State stopped(int code, std::string_view text) {
  switch (code) {
    case pv::kDeclined:
      return health::NeedsPermission{health::Permission::screen_recording};
    case pv::kNoWindowList:
    case pv::kNoDisplayList:
    case pv::kNoSource:
      return health::Gone{std::string(text)};
    case pv::kUserStopped:
      return health::Gone{"stopped from the menu bar"};
    case pv::kSystemStopped:
      return health::Failed{"the X server stopped the capture"};
    default:
      return health::Failed{std::string(text)};
  }
}

std::string AppView::debug() const {
  if (const auto* d = std::get_if<Display>(&what)) return fmt::format("Display({})", d->id);
  return fmt::format("Window({})", std::get<Window>(what).id);
}

std::optional<AppView> app_view(const std::vector<pv::Display>& displays, bool fallback, std::uint32_t main,
                                const std::vector<pv::Window>& candidates) {
  std::vector<pv::Window> on;
  std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(on),
               [](const pv::Window& w) { return w.on_screen; });
  // One window is shown just when the app has windows and all are off screen, where a view of the
  // display would not show them. Of hidden windows of 800×600 and 300×200 the first is chosen;
  // equal areas keep the earlier.
  if (!candidates.empty() && on.empty()) {
    const pv::Window* largest = &candidates.front();
    for (const pv::Window& w : candidates)
      if (w.bounds.width * w.bounds.height > largest->bounds.width * largest->bounds.height) largest = &w;
    return AppView{Window{largest->id}};
  }
  // None of the visible windows may have its centre on a display, and there may be no windows at
  // all; both cases end at the fallback.
  if (auto d = most(displays, on)) return AppView{Display{*d}};
  if (fallback) return AppView{Display{main}};
  return std::nullopt;
}

std::vector<AppNow> app_views(pv::ScreenSystem& system,
                              const std::vector<std::pair<std::string, std::vector<std::int32_t>>>& bundles) {
  std::vector<AppNow> out;
  if (bundles.empty()) return out;
  const std::vector<pv::Display> displays = system.displays();
  const std::uint32_t main = system.main_display();
  const std::int32_t own = system.own_pid();
  const std::vector<pv::Window> on = system.windows(pv::Windows::on_screen);
  std::optional<std::vector<pv::Window>> full;
  auto pick = [&](const std::vector<pv::Window>& from, const std::vector<std::int32_t>& pids) {
    // The bundle's own processes also serve as listed()'s app processes, so its hidden windows can
    // qualify.
    std::vector<pv::Window> got;
    for (const pv::Window& w : from)
      if (std::find(pids.begin(), pids.end(), w.pid) != pids.end() && listed(w, own, pids)) got.push_back(w);
    return got;
  };
  for (const auto& [bundle, pids] : bundles) {
    std::vector<pv::Window> candidates = pick(on, pids);
    if (candidates.empty()) {
      // Fetched when the first bundle without a listed on-screen window needs it, then reused for
      // the others.
      if (!full) full = system.windows(pv::Windows::all);
      candidates = pick(*full, pids);
    }
    AppNow now;
    // With fallback true there is always a view, which the next line relies on.
    now.view = app_view(displays, true, main, candidates);
    if (const auto* d = std::get_if<Display>(&now.view->what)) {
      now.display = d->id;
    } else {
      // A hidden window still has a place, so its display can be found; start() takes the stream's
      // size and scale from it.
      now.display = most(displays, candidates).value_or(main);
    }
    out.push_back(std::move(now));
  }
  return out;
}

std::vector<AppNow> apps_now(pv::ScreenSystem& system, const std::vector<std::string>& bundles) {
  std::vector<std::pair<std::string, std::vector<std::int32_t>>> with;
  with.reserve(bundles.size());
  // A bundle with no processes keeps its entry, since callers match results by position; it ends
  // up with the main display.
  for (const std::string& b : bundles) with.emplace_back(b, system.pids_of(b));
  return app_views(system, with);
}

std::optional<pv::Filter> app_filter(pv::ScreenSystem& system, const std::string& bundle,
                                     const AppView& view) {
  if (const auto* w = std::get_if<Window>(&view.what)) {
    const auto all = system.windows(pv::Windows::all);
    if (std::none_of(all.begin(), all.end(), [&](const pv::Window& x) { return x.id == w->id; }))
      return std::nullopt;
    return pv::Filter{pv::Filter::Kind::window, w->id, {}, {}};
  }
  const std::uint32_t display = std::get<Display>(view.what).id;
  const auto shown = system.displays();
  if (std::none_of(shown.begin(), shown.end(), [&](const pv::Display& d) { return d.id == display; }))
    return std::nullopt;
  const std::int32_t own = system.own_pid();
  // Several processes can share a bundle; one of them being this process is enough for `ours`.
  bool found = false, ours = false;
  for (const pv::App& a : system.apps()) {
    if (a.bundle != bundle) continue;
    found = true;
    ours = ours || a.pid == own;
  }
  if (!found) return std::nullopt;
  pv::Filter filter{pv::Filter::Kind::apps, display, {bundle}, {}};
  if (ours) {
    for (const pv::Window& w : system.windows(pv::Windows::all)) {
      if (w.pid != own) continue;
      // The exact opposite of listed() for this process's windows: those it would not offer are
      // cut out of the picture as well.
      if (w.layer != 0 || !(w.bounds.width > 2) || !(w.bounds.height > 2) || blank(w.title) || !big(w))
        filter.except.push_back(w.id);
    }
  }
  return filter;
}

}  // namespace zelmor_video_screens
