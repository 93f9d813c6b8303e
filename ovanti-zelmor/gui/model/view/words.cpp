/*
 * Turns the rows and states of the view model into the short texts the window draws, and decides
 * whether a new view differs enough to draw again. Most functions here are pure: they read a row,
 * a status or a list of records and build a fresh string, dropping parts that are absent and
 * joining the rest with " · ". Drawing is spared by `View::changed_from`, which asks `restated`
 * whether two link readings lie on the same beat timeline. The last part words the startup records
 * about settings files, where the most serious kind of record decides the sentence.
 */
#include "ovanti-zelmor/gui/model/view/words.hpp"

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <cmath>
#include <cwctype>
#include <limits>
#include <locale.h>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/model/view/output_names.hpp"

#include "ovanti-base/utf8.hpp"

namespace zelmor::gui::view {

namespace {

// Rounded to the nearest whole number, halves away from zero; NaN gives 0 and
// values past the range stop at its ends.
std::int64_t round_away(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  // The largest 64-bit integer has no exact double and rounds up to 2^63, so the test must be `>=`
  // against 2^63. Casting a value at or past that bound would be undefined behaviour.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::string ms_text(double ms) { return fmt::format("{} ms", round_away(ms)); }

// True where a cut at `at` splits no UTF-8 character: continuation bytes have the form 10xxxxxx,
// which the mask 0xC0 reduces to 0x80. The end of the text and anything past it count as a
// boundary, so callers may ask about offsets the text does not reach.
bool is_boundary(std::string_view s, std::size_t at) {
  return at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The upper-case forms of more than one character, which a one-character
// mapping cannot give.
struct Special {
  char32_t from;
  std::u32string_view to;
};
// `capital` searches this before it turns to `upper_one`, so an entry here wins over the C
// library's mapping. The `to` views point at string literals and stay valid for the whole run.
constexpr Special kSpecial[] = {
    {U'\u00DF', U"SS"},           {U'\u0149', U"\u02BCN"},       {U'\u01F0', U"J\u030C"},
    {U'\u0390', U"\u0399\u0308\u0301"}, {U'\u03B0', U"\u03A5\u0308\u0301"}, {U'\u0587', U"\u0535\u0552"},
    {U'\u1E96', U"H\u0331"},      {U'\u1E97', U"T\u0308"},       {U'\u1E98', U"W\u030A"},
    {U'\u1E99', U"Y\u030A"},      {U'\u1E9A', U"A\u02BE"},       {U'\u1F50', U"\u03A5\u0313"},
    {U'\u1FB6', U"\u0391\u0342"}, {U'\u1FC6', U"\u0397\u0342"},  {U'\u1FD6', U"\u0399\u0342"},
    {U'\u1FE6', U"\u03A5\u0342"}, {U'\u1FF6', U"\u03A9\u0342"},  {U'\u1FB3', U"\u0391\u0399"},
    {U'\u1FC3', U"\u0397\u0399"}, {U'\u1FF3', U"\u03A9\u0399"},  {U'\uFB00', U"FF"},
    {U'\uFB01', U"FI"},           {U'\uFB02', U"FL"},            {U'\uFB03', U"FFI"},
    {U'\uFB04', U"FFL"},          {U'\uFB05', U"ST"},            {U'\uFB06', U"ST"},
    {U'\uFB13', U"\u0544\u0546"}, {U'\uFB14', U"\u0544\u0535"},  {U'\uFB15', U"\u0544\u053B"},
    {U'\uFB16', U"\u054E\u0546"}, {U'\uFB17', U"\u0544\u053D"},
};

// The one-character upper case of the C library's UTF-8 locale.
char32_t upper_one(char32_t c) {
  // Made once on first use and kept for the life of the process. Having its own locale object
  // keeps the result independent of whatever `setlocale` has set for the program.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  // Without that locale on the system, only ASCII letters and the entries of `kSpecial` are
  // raised; other characters stay as they are.
  if (!utf8) return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8));
}

}  // namespace

// Compares the moments at which both readings place beat 0, after every other field tested here
// has matched. A NaN beat in either reading gives false: `b` is tested here, and for `a` the final
// comparison with NaN fails.
bool restated(const state::LinkStatus& a, const state::LinkStatus& b) {
  if (a.playing != b.playing || std::isnan(b.beat)) return false;
  if (a.bpm != b.bpm || a.quantum != b.quantum) return false;
  if (a.peers != b.peers || a.mode != b.mode) return false;
  if (a.follow != b.follow || a.peer_list != b.peer_list) return false;
  // A tempo of zero or below is taken as 120, which keeps the divisions below from dividing by
  // zero.
  const double ta = a.bpm > 0 ? a.bpm : 120.0, tb = b.bpm > 0 ? b.bpm : 120.0;
  if (ta != tb) return false;
  // 60,000,000 / tempo is the length of a beat in microseconds. At 120 that is 500,000, so beat 2
  // at 1,000,000 and beat 3 at 1,500,000 both put beat 0 at time 0 and count as one timeline.
  const double zero_a = static_cast<double>(a.ts) - a.beat * 60'000'000.0 / ta;
  const double zero_b = static_cast<double>(b.ts) - b.beat * 60'000'000.0 / tb;
  // Half a millisecond of drift between the two origins is tolerated; from 500 microseconds on,
  // the reading counts as new.
  return std::abs(zero_a - zero_b) < 500.0;
}

bool View::changed_from(const View& previous) const {
  const auto& a = link;
  const auto& b = previous.link;
  const bool same_link = a.ts == b.ts && a.beat == b.beat && a.bpm == b.bpm && a.quantum == b.quantum &&
                         a.playing == b.playing && a.peers == b.peers && a.mode == b.mode &&
                         a.follow == b.follow && a.peer_list == b.peer_list;
  // With the link readings equal, the full comparison alone decides, and no copy of the view is
  // needed.
  if (same_link) return !(*this == previous);
  if (!restated(a, b)) return true;
  // The previous link is put into a copy so that the comparison sees only differences outside the
  // link. Any other changed field still asks for a redraw.
  View copy = *this;
  copy.link = previous.link;
  return !(copy == previous);
}

// `vibe` and `mappings` are read from the view's own fields, every other layer from `layers`. A
// pending switch that is still preparing is worded as such even if it already has a beat.
std::string View::layer_words(layers::Layer layer) const {
  const layers::LayerState& at = layer == layers::Layer::vibe       ? vibe
                                 : layer == layers::Layer::mappings ? mappings
                                                                    : layers.of(layer);
  if (!at.pending) return at.current;
  const auto& pending = *at.pending;
  if (pending.preparing) return fmt::format("{} \u00b7 {} preparing", at.current, pending.name);
  if (pending.at_beat)
    return fmt::format("{} \u00b7 {} on beat {}", at.current, pending.name, round_away(*pending.at_beat));
  return fmt::format("{} \u00b7 {} next", at.current, pending.name);
}

std::string follow_words(const View& view) {
  if (!view.follow_source) return "off";
  for (const auto& [id, label] : view.follow_sources)
    if (id == *view.follow_source) return label;
  // A followed source missing from the list is shown by its bare id.
  return *view.follow_source;
}

std::string short_take(std::string_view name) {
  // The fixed offsets below reach up to byte 18, so a name needs at least 19 bytes before any of
  // them may be read.
  if (name.size() <= 18) return std::string(name);
  if (!(is_digit(name[0]) && is_digit(name[1]) && is_digit(name[2]) && is_digit(name[3]))) return std::string(name);
  if (name[10] != 'T' || name[13] != '-' || name[16] != '-') return std::string(name);
  // These are the offsets where the pieces below begin or end. If one falls inside a multi-byte
  // character, the name is returned whole, so no broken UTF-8 is produced.
  for (const std::size_t at : {11u, 13u, 14u, 16u, 17u, 19u, 20u})
    if (!is_boundary(name, at)) return std::string(name);
  std::string hm = std::string(name.substr(11, 2)) + ":" + std::string(name.substr(14, 2));
  // A longer name gives up its seconds for its suffix, and the separator at byte 19 is dropped:
  // "09-30-15 solo" after the T becomes "09:30 solo", while "09-30-15" alone becomes "09:30:15".
  if (name.size() > 20) return hm + " " + std::string(name.substr(20));
  return hm + ":" + std::string(name.substr(17, 2));
}

std::string Away::words() const {
  if (disabled) return "Disabled";
  if (reason && !reason->empty()) return capital(*reason);
  return "Not plugged in";
}

// Tries the full text, then a short form for the two known endings. If neither fits, the full text
// comes back, so the result can be wider than `width` and the caller must cope with that.
std::string fit_away(const Measure& measure, std::string_view text, float width) {
  if (measure(text) <= width) return std::string(text);
  std::string_view short_form;
  if (text.ends_with(" isn't plugged in")) {
    short_form = "Not plugged in";
  } else if (text.ends_with(" isn't connected")) {
    short_form = "Not connected";
  }
  if (!short_form.empty() && measure(short_form) <= width) return std::string(short_form);
  return std::string(text);
}

std::string capital(std::string_view text) {
  if (text.empty()) return {};
  char32_t first = 0;
  const std::size_t length = ovanti_base::utf8::decode(text, 0, first);
  // Text whose first character does not decode is returned untouched.
  if (length == 0) return std::string(text);
  std::string out;
  bool special = false;
  for (const auto& s : kSpecial)
    if (s.from == first) {
      for (char32_t c : s.to) ovanti_base::utf8::append(out, c);
      special = true;
      break;
    }
  if (!special) ovanti_base::utf8::append(out, upper_one(first));
  out.append(text.substr(length));
  return out;
}

std::string shown(const state::Target& target) {
  std::string out;
  const auto add = [&](const std::string& part) {
    if (!out.empty()) out += " \u00b7 ";
    out += part;
  };
  // A port is shown only together with its host: host "desk" with port 9000 reads "desk:9000".
  if (!target.host.empty()) add(target.port ? fmt::format("{}:{}", target.host, *target.port) : target.host);
  if (target.rtp_port) add(fmt::format("rtp {}", *target.rtp_port));
  if (target.audio_out) add("out: " + (target.audio_out->empty() ? std::string("default output") : *target.audio_out));
  if (target.midi) add(fmt::format("midi: {}{}", target.midi->port, target.midi->virtual_ ? " (virtual)" : ""));
  return out;
}

// Jitter keeps one decimal, the buffer none, and counters at zero are left out: 1.24, 20.4 and 3
// lost give "jit 1.2 · buf 20 · lost 3".
std::string net_line(const mesh::NetStats& net) {
  std::string out = fmt::format("jit {:.1f} \u00b7 buf {:.0f}", net.jitter_ms, net.buffer_ms);
  if (net.lost != 0) out += fmt::format(" \u00b7 lost {}", net.lost);
  if (net.late != 0) out += fmt::format(" \u00b7 late {}", net.late);
  if (net.concealed != 0) out += fmt::format(" \u00b7 conc {}", net.concealed);
  return out;
}

std::string MeshRow::late_words() const {
  if (late == 0) return "none";
  if (late == 1) return "1 unit dropped";
  return fmt::format("{} units dropped", late);
}

std::optional<std::string> MeshRow::codec_words() const {
  const auto display = [](const std::string& codec) -> std::string {
    if (codec == "opus") return "Opus";
    if (codec == "l16") return "L16";
    return codec;
  };
  std::optional<std::string> out;
  if (sent) {
    // The bit rate is named only for Opus below 64 kb/s: 48 reads "Opus at 48 kb/s", 64 just
    // "Opus".
    out = (*sent == "opus" && sent_kbps && *sent_kbps < 64) ? fmt::format("Opus at {} kb/s", *sent_kbps)
                                                            : display(*sent);
  }
  std::optional<std::string> in;
  if (codec) in = display(*codec);
  if (in && out) return "comes in " + *in + " \u00b7 goes out " + *out;
  if (in) return "comes in " + *in;
  if (out) return "goes out " + *out;
  return std::nullopt;
}

std::string MeshRow::route_words() const {
  std::string out;
  for (const auto& hop : hops) out += (out.empty() ? "" : " via ") + hop;
  return out;
}

std::string MeshRow::words() const {
  const char* way = edge ? "returns" : "follows";
  // A route of two or more hops replaces the timing words, so delay, lag and round trip appear
  // only for shorter routes.
  if (hops.size() >= 2) return route_words() + " \u00b7 " + way;
  std::string out = way;
  if (!edge && delay_ms > 0) out += " \u00b7 \u0394 " + ms_text(delay_ms);
  if (lag_ms) out += " \u00b7 lag " + ms_text(*lag_ms);
  if (rtt_ms) out += " \u00b7 round trip " + ms_text(*rtt_ms);
  return out;
}

}  // namespace zelmor::gui::view

namespace zelmor::gui::view {

bool audio_output(const DestRow& dest) { return dest.send != state::Sends::osc && !dest.target.midi; }

// "main" comes first, then destinations and video outputs in the view's order; equal names are not
// merged. "audio out" closes the list unless some destination with an audio device already plays
// the mix "main".
std::vector<std::string> output_names(const View& view) {
  std::vector<std::string> out{"main"};
  bool main_plays = false;
  for (const auto& dest : view.dests) {
    out.push_back(dest.name);
    main_plays = main_plays || (dest.target.audio_out.has_value() && dest.mix.str() == "main");
  }
  for (const auto& output : view.video_outputs) out.push_back(output.name);
  if (!main_plays) out.emplace_back("audio out");
  return out;
}

}  // namespace zelmor::gui::view

namespace zelmor::gui::set_aside {

std::vector<std::string> ignored_lines(const std::vector<view::state::Ignored>& records) {
  std::vector<std::string> lines;
  for (const auto& r : records)
    lines.push_back(fmt::format("{}: {} {} ignored", r.path.empty() ? "a shipped file" : file_name(r.path),
                                r.keys.size(), r.keys.size() == 1 ? "key" : "keys"));
  return lines;
}

// Files set aside outrank entries left out, which outrank repairs; only the highest kind present
// is told. No records give no words.
std::optional<std::string> problem_words(const std::vector<view::state::SetAside>& records) {
  const auto set_aside = [](const view::state::SetAside& r) { return !r.repaired && !r.left_out(); };
  const auto left_out = [](const view::state::SetAside& r) { return r.left_out(); };
  const auto moved = static_cast<std::size_t>(std::count_if(records.begin(), records.end(), set_aside));
  if (moved == 1)
    return fmt::format("Started with defaults: {} set aside",
                       file_name(std::find_if(records.begin(), records.end(), set_aside)->path));
  if (moved > 1) return fmt::format("Started with defaults: {} files set aside", moved);
  // Entries left out: each file runs without them, the rest in force.
  std::vector<std::string_view> files;
  std::size_t entries = 0;
  // The reference matters: `files` holds views of the records' paths, which would dangle if `r`
  // were a copy. Paths are gathered once each, so three entries from two files read "3 entries"
  // and "2 files".
  for (const view::state::SetAside& r : records) {
    if (!left_out(r)) continue;
    ++entries;
    if (std::find(files.begin(), files.end(), r.path) == files.end()) files.push_back(r.path);
  }
  if (entries > 0) {
    const std::string what = entries == 1 ? std::string("an entry") : fmt::format("{} entries", entries);
    if (files.size() == 1)
      return fmt::format("Left out {} it couldn't read: {}", what, file_name(files.front()));
    return fmt::format("Left out {} it couldn't read in {} files", what, files.size());
  }
  // Only repaired records can remain here, since the earlier branches return as soon as one record
  // is of another kind. That is why the whole list can be counted and its front named.
  if (records.size() == 1) return fmt::format("Repaired as it started: {}", file_name(records.front().path));
  if (records.size() > 1) return fmt::format("Repaired as it started: {} files", records.size());
  return std::nullopt;
}

std::string file_name(std::string_view path) {
  const std::filesystem::path p{std::string(path)};
  const std::string name = p.filename().string();
  // A path ending in a slash has no file name part, so the whole path is shown in its place.
  return name.empty() ? std::string(path) : name;
}

}  // namespace zelmor::gui::set_aside
