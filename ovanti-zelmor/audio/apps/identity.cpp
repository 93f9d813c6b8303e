#include "ovanti-zelmor/audio/apps/identity.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"

namespace zelmor::apps {

namespace {

std::string_view file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_bundle_id(std::string_view t) {
  if (t.find('.') == std::string_view::npos) return false;
  if (t.find(' ') != std::string_view::npos || t.find('/') != std::string_view::npos) return false;
  if (t.size() >= 4 && ovanti_base::text::equal_ignoring_ascii_case(t.substr(t.size() - 4), ".app"))
    return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = t.find('.', start);
    const auto part = t.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

App App::parse(std::string_view text) {
  const std::string_view t = ovanti_base::text::trim_white_space(text);
  if (!t.empty() && std::ranges::all_of(t, [](char c) { return c >= '0' && c <= '9'; })) {
    std::int32_t pid = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), pid);
    if (ec == std::errc() && end == t.data() + t.size()) return process(pid);
  }
  if (is_bundle_id(t)) return bundle(std::string(t));
  return name(std::string(t));
}

bool App::matches(const Proc& p, std::int32_t own_pid) const {
  switch (kind) {
    case Kind::Bundle: {
      if (!p.bundle) return false;
      const std::string_view id = *p.bundle;
      if (ovanti_base::text::equal_ignoring_ascii_case(id, text)) return true;
      return id.size() > text.size() && id[text.size()] == '.' &&
             ovanti_base::text::equal_ignoring_ascii_case(id.substr(0, text.size()), text);
    }
    case Kind::Name: {
      std::string_view n = text;
      if (n.ends_with(".app")) n.remove_suffix(4);
      return p.path && ovanti_base::text::equal_ignoring_ascii_case(file_name(*p.path), n);
    }
    case Kind::Pid:
      return p.pid == pid;
    case Kind::Own:
      return p.pid == own_pid;
    case Kind::PlaysInto:
      return std::ranges::any_of(p.devices, [&](const std::string& uid) { return uid.starts_with(text); });
  }
  return false;
}

std::string App::shown() const {
  switch (kind) {
    case Kind::Pid:
      return fmt::format("pid {}", pid);
    case Kind::Own:
      return "this process";
    case Kind::PlaysInto:
      return fmt::format("whatever plays into {}*", text);
    case Kind::Bundle:
    case Kind::Name:
      break;
  }
  return text;
}

std::vector<App> own_identities() {
  return {App::own(), App::bundle("com.ovanti.audio.zelmor"), App::name("ovanti-zelmor"),
          App::plays_into("com.ovanti.audio.zelmor.")};
}

std::string AppTap::names() const {
  std::string out;
  for (const auto& a : apps) out += (out.empty() ? "" : ", ") + a.shown();
  return out;
}

AppInfo AppInfo::of(const Proc& p, std::int32_t own_pid) {
  AppInfo info;
  if (p.path) {
    info.name = std::string(file_name(*p.path));
  } else if (p.bundle) {
    info.name = *p.bundle;
  } else {
    info.name = fmt::format("pid {}", p.pid);
  }
  info.bundle = p.bundle;
  info.path = p.path;
  info.pid = p.pid;
  info.running = p.running;
  info.own = p.pid == own_pid;
  return info;
}

App AppInfo::app() const {
  if (bundle) return App::bundle(*bundle);
  if (!path) return App::process(pid);
  return App::name(std::string(file_name(*path)));
}

std::string describe(const std::vector<AppInfo>& apps) {
  std::string out;
  for (const auto& a : apps) out += fmt::format("{}{} (pid {})", out.empty() ? "" : ", ", a.name, a.pid);
  return out;
}

std::vector<AppInfo> infos(const std::vector<Proc>& processes, std::int32_t own_pid) {
  std::vector<AppInfo> out;
  out.reserve(processes.size());
  for (const auto& p : processes) out.push_back(AppInfo::of(p, own_pid));
  auto folded = [](const std::string& s) { return ovanti_base::text::lower_ascii(s); };
  std::ranges::stable_sort(out, [&](const AppInfo& a, const AppInfo& b) {
    if (a.running != b.running) return a.running;
    return folded(a.name) < folded(b.name);
  });
  return out;
}

std::string text(const AppStatus& s) {
  if (const auto* w = std::get_if<status::Waiting>(&s)) {
    if (w->last) return fmt::format("{}; waiting for {}", *w->last, w->wanted);
    return fmt::format("waiting for {}", w->wanted);
  }
  if (const auto* t = std::get_if<status::Tapping>(&s)) {
    if (!t->everything) return fmt::format("tapping {} at {} Hz", describe(t->apps), t->rate);
    if (t->apps.empty()) return fmt::format("tapping everything at {} Hz", t->rate);
    return fmt::format("tapping everything except {} at {} Hz", describe(t->apps), t->rate);
  }
  return fmt::format("tap failed: {}", std::get<status::Failed>(s).text);
}

}  // namespace zelmor::apps
