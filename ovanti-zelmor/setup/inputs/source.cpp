#include "ovanti-zelmor/setup/inputs/source.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ovanti-base/text.hpp"

namespace zelmor::inputs {
namespace {

using ovanti_base::text::q;

// The rest after `prefix` when `text` begins with it in any ASCII case.
std::optional<std::string_view> after_prefix(std::string_view text, std::string_view prefix) {
  if (!ovanti_base::text::starts_with_ignoring_ascii_case(text, prefix)) return std::nullopt;
  return text.substr(prefix.size());
}

std::vector<App> app_list(std::string_view rest) {
  std::vector<App> apps;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t comma = rest.find(',', start);
    std::string_view piece =
        trim(rest.substr(start, comma == std::string_view::npos ? rest.npos : comma - start));
    if (!piece.empty()) apps.push_back(App::parse(piece));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return apps;
}

std::optional<std::uint32_t> decimal(std::string_view text, std::uint32_t max) {
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v > max) return std::nullopt;
  return v;
}

std::string joined(const std::vector<App>& apps, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < apps.size(); ++i) {
    if (i) out += separator;
    out += apps[i].shown();
  }
  return out;
}

Tap with_self_first(Tap tap) {
  if (tap.all_except &&
      std::none_of(tap.apps.begin(), tap.apps.end(), [](const App& a) { return a.is_self(); })) {
    tap.apps.insert(tap.apps.begin(), App::self());
  }
  return tap;
}

}  // namespace

std::string_view trim(std::string_view s) {
  return ovanti_base::text::trim_ascii(s);
}

App App::parse(std::string_view text) {
  std::string_view t = trim(text);
  if (ovanti_base::text::equal_ignoring_ascii_case(t, "this")) return App::self();
  return App{std::string(t)};
}

std::string Tap::names() const {
  return joined(apps, ", ");
}

std::string RtpSpec::spec() const {
  if (!host) return fmt::format("rtp:{}", port);
  if (host->find(':') != std::string::npos) return fmt::format("rtp:[{}]:{}", *host, port);
  return fmt::format("rtp:{}:{}", *host, port);
}

ovanti_base::Result<AudioSource> AudioSource::parse(std::string_view text) {
  std::string_view t = trim(text);
  if (auto rest = after_prefix(t, "app:")) {
    std::vector<App> apps = app_list(*rest);
    if (apps.empty()) {
      return ovanti_base::fail(fmt::format(
          "source {} names no app (app:<bundle id or executable>; list_apps shows them)", q(text)));
    }
    if (std::any_of(apps.begin(), apps.end(), [](const App& a) { return a.is_self(); })) {
      return ovanti_base::fail(
          fmt::format("source {} taps zelmor itself: its own output would come back in (feedback)", q(text)));
    }
    return AudioSource(Tap{std::move(apps), false});
  }
  if (auto rest = after_prefix(t, "all-except:")) return AudioSource(Tap{app_list(*rest), true});
  if (auto rest = after_prefix(t, "rtp:")) {
    std::string_view r = trim(*rest);
    std::optional<std::string> host;
    std::string_view port_text = r;
    bool has_colon = false;
    if (std::size_t colon = r.rfind(':'); colon != std::string_view::npos) {
      has_colon = true;
      std::string_view h = trim(r.substr(0, colon));
      while (!h.empty() && h.front() == '[') h.remove_prefix(1);
      while (!h.empty() && h.back() == ']') h.remove_suffix(1);
      host = std::string(h);
      port_text = trim(r.substr(colon + 1));
    }
    if (port_text.starts_with('+')) port_text.remove_prefix(1);
    std::optional<std::uint32_t> port = decimal(port_text, 65535);
    if (!port || *port == 0 || (has_colon && host->empty()) || port_text.starts_with('+')) {
      return ovanti_base::fail(fmt::format("source {} is not rtp:<port> or rtp:<host>:<port>", q(text)));
    }
    return AudioSource(RtpSpec{std::move(host), static_cast<std::uint16_t>(*port)});
  }
  if (auto rest = after_prefix(t, "ndi:")) {
    std::string_view name = trim(*rest);
    if (name.empty()) {
      return ovanti_base::fail(
          fmt::format("source {} names no NDI sender (ndi:<name>; list_video_sources shows them)", q(text)));
    }
    return AudioSource(NdiSource{std::string(name)});
  }
  if (auto rest = after_prefix(t, "clip:")) {
    std::string_view path = trim(*rest);
    if (path.empty()) return ovanti_base::fail(fmt::format("source {} names no file (clip:<file>)", q(text)));
    return AudioSource(ClipSource{std::string(path)});
  }
  return AudioSource(DeviceSource{std::string(text)});
}

std::string AudioSource::spec() const {
  struct Visit {
    std::string operator()(const DeviceSource& d) const { return d.name; }
    std::string operator()(const Tap& t) const {
      return (t.all_except ? "all-except:" : "app:") + joined(t.apps, ",");
    }
    std::string operator()(const RtpSpec& r) const { return r.spec(); }
    std::string operator()(const NdiSource& n) const { return "ndi:" + n.name; }
    std::string operator()(const ClipSource& c) const { return "clip:" + c.path; }
  };
  return std::visit(Visit{}, static_cast<const variant&>(*this));
}

std::string Pick::mark() const {
  if (left == right) return fmt::format(" (channel {})", left);
  return fmt::format(" (channels {}+{})", left, right);
}

Picked split_pick(std::string_view text) {
  Picked none{std::string(text), std::nullopt};
  if (!text.ends_with(')')) return none;
  std::string_view body = text.substr(0, text.size() - 1);
  std::size_t at = body.rfind(" (channel");
  if (at == std::string_view::npos) return none;
  std::string_view rest = body.substr(at + 9);
  if (rest.starts_with("s "))
    rest.remove_prefix(2);
  else if (rest.starts_with(' '))
    rest.remove_prefix(1);
  else
    return none;
  if (rest.empty()) return none;
  std::vector<std::uint32_t> numbers;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = rest.find('+', start);
    std::optional<std::uint32_t> n =
        decimal(rest.substr(start, plus == std::string_view::npos ? rest.npos : plus - start), 65535);
    if (!n) return none;
    numbers.push_back(*n);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Pick pick;
  if (numbers.size() == 1)
    pick = Pick{static_cast<std::uint16_t>(numbers[0]), static_cast<std::uint16_t>(numbers[0])};
  else if (numbers.size() == 2 && numbers[0] != numbers[1])
    pick = Pick{static_cast<std::uint16_t>(numbers[0]), static_cast<std::uint16_t>(numbers[1])};
  else
    return none;
  for (std::uint32_t n : numbers) {
    if (n < 1 || n > 64) return none;
  }
  return Picked{std::string(text.substr(0, at)), pick};
}

std::string key(std::string_view source, std::optional<TapMute> tap_mute, std::optional<Pick> pick) {
  std::string mark = pick ? pick->mark() : std::string();
  auto parsed = AudioSource::parse(source);
  if (!parsed) return std::string(source) + mark;
  if (std::holds_alternative<Tap>(*parsed)) {
    switch (tap_mute.value_or(TapMute::muted)) {
      case TapMute::unmuted:
        return parsed->spec();
      case TapMute::muted_when_tapped:
        return parsed->spec() + " (muted when tapped)";
      case TapMute::muted:
        break;
    }
    return parsed->spec() + " (muted)";
  }
  if (std::holds_alternative<NdiSource>(*parsed)) return parsed->spec() + mark;
  if (std::holds_alternative<DeviceSource>(*parsed)) return std::string(source) + mark;
  return parsed->spec();
}

Capture parse_key(std::string_view key) {
  if (auto rest = std::string_view(key); rest.starts_with("app-channel:")) {
    rest.remove_prefix(12);
    if (std::size_t unit = rest.find('\x1f'); unit != std::string_view::npos) {
      return capture::AppChannel{std::string(rest.substr(0, unit)), std::string(rest.substr(unit + 1))};
    }
  }
  std::string_view rest = key;
  TapMute mute = TapMute::unmuted;
  if (rest.ends_with(" (muted when tapped)")) {
    rest.remove_suffix(20);
    mute = TapMute::muted_when_tapped;
  } else if (rest.ends_with(" (muted)")) {
    rest.remove_suffix(8);
    mute = TapMute::muted;
  }
  auto parsed = AudioSource::parse(rest);
  if (!parsed) return capture::Bad{parsed.error().to_string()};
  if (const auto* tap = std::get_if<Tap>(&*parsed)) return capture::AppTap{with_self_first(*tap), mute};
  if (const auto* rtp = std::get_if<RtpSpec>(&*parsed)) return *rtp;
  if (const auto* clip = std::get_if<ClipSource>(&*parsed)) return capture::Clip{clip->path};
  if (std::holds_alternative<NdiSource>(*parsed)) {
    Picked picked = split_pick(key);
    auto again = AudioSource::parse(picked.name);
    if (again && std::holds_alternative<NdiSource>(*again)) {
      return capture::Ndi{std::get<NdiSource>(*again).name, picked.pick};
    }
    return capture::Ndi{std::get<NdiSource>(*parsed).name, std::nullopt};
  }
  return capture::Device{split_pick(key).name};
}

bool clip::Rule::of_capture(std::string_view key) {
  const Capture capture = parse_key(key);
  if (const auto* device = std::get_if<capture::Device>(&capture))
    return trim(device->name).empty();
  return std::holds_alternative<capture::AppChannel>(capture) ||
         std::holds_alternative<capture::AppTap>(capture) || std::holds_alternative<capture::Ndi>(capture) ||
         std::holds_alternative<capture::Clip>(capture);
}

std::optional<std::string> label(std::string_view source, const std::vector<AppInfo>& apps) {
  auto parsed = AudioSource::parse(source);
  if (!parsed || std::holds_alternative<DeviceSource>(*parsed)) return std::nullopt;
  if (const auto* rtp = std::get_if<RtpSpec>(&*parsed)) {
    if (rtp->host) return fmt::format("RTP in :{} from {}", rtp->port, *rtp->host);
    return fmt::format("RTP in :{}", rtp->port);
  }
  if (const auto* ndi = std::get_if<NdiSource>(&*parsed)) return "NDI " + ndi->name;
  if (const auto* clip = std::get_if<ClipSource>(&*parsed)) {
    std::size_t slash = clip->path.find_last_of('/');
    std::string_view last = std::string_view(clip->path).substr(slash == std::string::npos ? 0 : slash + 1);
    return fmt::format("clip {}", last.empty() ? std::string_view(clip->path) : last);
  }
  auto found = [&](const App& app) -> const AppInfo* {
    for (const AppInfo& info : apps) {
      const std::string& n = *app.named;
      if ((info.bundle && *info.bundle == n) || info.name == n || std::to_string(info.pid) == n ||
          info.source == "app:" + n) {
        return &info;
      }
    }
    return nullptr;
  };
  auto name_of = [&](const App& app) -> std::string {
    if (app.is_self()) return "zelmor";
    const AppInfo* info = found(app);
    return info ? info->name : *app.named;
  };
  const Tap& tap = std::get<Tap>(*parsed);
  std::vector<std::string> names;
  if (tap.all_except) {
    for (const App& app : with_self_first(tap).apps) names.push_back(name_of(app));
    return fmt::format("everything but {}", fmt::join(names, ", "));
  }
  bool any = false;
  for (const App& app : tap.apps) {
    any = any || found(app) != nullptr;
    names.push_back(name_of(app));
  }
  if (!any) return std::nullopt;
  return fmt::format("{}", fmt::join(names, ", "));
}

bool is_clip(std::string_view text) {
  auto rest = after_prefix(trim(text), "clip:");
  return rest && !trim(*rest).empty();
}

}  // namespace zelmor::inputs
