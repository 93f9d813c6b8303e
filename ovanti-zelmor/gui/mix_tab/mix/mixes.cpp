/*
 * Answers questions about mixes from a view alone: who uses one, what to ask before removing it,
 * which names are wanted but absent, and which rows can be renamed. For a removal, users gathers
 * the names and counts, and remove_question words them. For absent names, missing_mixes merges the
 * vibe's and the mappings' entries into one row per name, and each row then words its own state
 * and offers replacements. Nothing here changes the view.
 */
#include "ovanti-zelmor/gui/mix_tab/mix/mixes.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "zelmor-api/state/names.hpp"

namespace zelmor::gui::mix {

namespace {

// The plural only adds an s, so a noun must suit that; zero takes the plural, as in "0 channels".
std::string count(std::size_t n, std::string_view noun) {
  return n == 1 ? fmt::format("1 {}", noun) : fmt::format("{} {}s", n, noun);
}

bool holds(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string detail(const view::MixRow& mix) {
  const std::string channels = count(mix.gains.size(), "channel");
  return mix.timing == zelmor_api::monitor::MixTiming::live ? fmt::format("{} \u00B7 live", channels) : channels;
}

Users users(const view::View& view, std::string_view mix) {
  Users out;
  for (const auto& dest : view.dests) {
    // The single mix field counts only while the list is empty; once the list has entries, it
    // alone decides.
    const bool plays = dest.mixes.empty() ? dest.mix.str() == mix
                                          : std::any_of(dest.mixes.begin(), dest.mixes.end(),
                                                        [&](const auto& m) { return m.mix == mix; });
    if (plays) out.outputs.push_back(dest.name);
  }
  for (const auto& video : view.video_mixes) {
    if (video.audio && *video.audio == mix) out.video_mixes.push_back(video.name);
    // Adds up over the looks of every video mix, whether or not that video mix also hears this
    // mix.
    for (const auto& look : video.shaders) out.level_drives += look.levels_of(mix);
  }
  // A plugin counts only when it sits on the mix as a whole; one that also names a channel or an
  // output is left out.
  for (const auto& slot : view.plugins)
    if (slot.mix && *slot.mix == mix && !slot.channel && !slot.output) out.plugins.push_back(slot.name);
  return out;
}

// For a, b and c, the first two are joined to "a, b" and the last gives "a, b and c". The two
// early returns keep first and back away from an empty span.
std::string and_list(std::span<const std::string> names) {
  if (names.empty()) return {};
  if (names.size() == 1) return names.front();
  return fmt::format("{} and {}", fmt::join(names.first(names.size() - 1), ", "), names.back());
}

// Each kind of use adds one sentence, and an unused kind adds none. Outputs A and B with one level
// drive give "A and B stop playing it. 1 level drive reads silence." Without users the details are
// empty, though the question still says the mix is in use, so users.any() should hold first.
std::pair<std::string, std::string> remove_question(std::string_view mix, const Users& users) {
  std::vector<std::string> sentences;
  const auto one = [](std::size_t n, std::string_view single, std::string_view many) { return n == 1 ? single : many; };
  if (!users.outputs.empty())
    sentences.push_back(fmt::format("{} {} playing it.", and_list(users.outputs), one(users.outputs.size(), "stops", "stop")));
  if (!users.video_mixes.empty())
    sentences.push_back(fmt::format("Video mix {} {} silence.", and_list(users.video_mixes),
                                    one(users.video_mixes.size(), "hears", "hear")));
  if (users.level_drives > 0)
    sentences.push_back(fmt::format("{} {} silence.", count(users.level_drives, "level drive"),
                                    one(users.level_drives, "reads", "read")));
  if (!users.plugins.empty())
    sentences.push_back(fmt::format("{} {} unloaded.", and_list(users.plugins), one(users.plugins.size(), "is", "are")));
  return {fmt::format("{} is in use. Remove it?", mix), fmt::format("{}", fmt::join(sentences, " "))};
}

// A name that both a video mix and an audio mix carry is offered once, at its video place. With
// neither flag set the list is empty.
std::vector<std::string> MissingMix::choices(const view::View& view) const {
  std::vector<std::string> out;
  if (video)
    for (const auto& m : view.video_mixes) out.push_back(m.name);
  if (audio)
    for (const auto& m : view.mix_rows)
      if (!holds(out, m.name)) out.push_back(m.name);
  return out;
}

// The tests run from the widest case to the narrowest: a name wanted by shaders and mappings must
// be caught before the tests for video or shaders alone, which it would also pass.
std::string_view MissingMix::waits() const {
  if (shaders && (video || audio)) return "missing: shaders and mappings wait for it";
  if (video && audio) return "missing: mappings name it (video and audio)";
  if (video) return "missing: mappings name this video mix";
  if (shaders) return "missing: the vibe\u2019s shaders wait for this video mix";
  return "missing: mappings name this audio mix";
}

std::vector<MissingMix> missing_mixes(const view::View& view) {
  std::vector<MissingMix> rows;
  // The pointer leads into rows and dies when rows grows, so it is used before the next insertion
  // and not kept between entries.
  const auto row_of = [&](const std::string& name) -> MissingMix* {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.name == name; });
    return it == rows.end() ? nullptr : &*it;
  };
  // The vibe's rows stand in the order their names first appear, whatever
  // the kind of that first entry.
  const auto& vibe = view.vibe.missing;
  for (const auto& entry : vibe) {
    if (row_of(entry.name)) continue;
    // The whole list is searched, not just this entry, because a later entry of the same name may
    // be the one that asks for a video mix.
    const bool waits = std::any_of(vibe.begin(), vibe.end(),
                                   [&](const auto& e) { return e.name == entry.name && e.kind == "video_mix"; });
    const bool here = std::any_of(view.video_mixes.begin(), view.video_mixes.end(),
                                  [&](const auto& m) { return m.name == entry.name; });
    // A name asked for only as another kind gets no row here, and neither does one the view has as
    // a video mix.
    if (waits && !here) rows.push_back({entry.name, true, false, false});
  }
  for (const auto& entry : view.mappings.missing) {
    MissingMix* row = row_of(entry.name);
    // A name the vibe already brought in keeps its row and gains flags; a new one goes to the end.
    // Two entries for one name, as mix and as video_mix, thus end in one row with both flags.
    if (!row) row = &rows.emplace_back(MissingMix{entry.name});
    if (entry.kind == "mix") row->audio = true;
    if (entry.kind == "video_mix") row->video = true;
  }
  return rows;
}

// Fills gaps: with Mix 1 and Mix 3 present the answer is "Mix 2". The loop ends because the view
// has finitely many rows. Video mixes are not looked at, so one may share the name.
std::string free_mix_name(const view::View& view) {
  for (std::size_t n = 1;; ++n) {
    std::string name = fmt::format("Mix {}", n);
    if (std::none_of(view.mix_rows.begin(), view.mix_rows.end(), [&](const auto& m) { return m.name == name; }))
      return name;
  }
}

// The pointers lead into the view's own rows, so they hold only while the view lives and its
// mix_rows stay unchanged.
std::vector<const view::MixRow*> user_mixes(const view::View& view) {
  std::vector<const view::MixRow*> out;
  for (const auto& m : view.mix_rows)
    if (m.name != "main" && m.name != "replays") out.push_back(&m);
  return out;
}

Renamed input_renaming(const view::ChannelRow& row) {
  if (row.not_renamable || row.missing || row.mesh || row.replay) return std::nullopt;
  // The target keeps the full id so that the edit finds the row, while the text to edit starts
  // from the local name alone.
  return std::pair{rename::Target{rename::target::Input{row.id}}, std::string(zelmor_api::state::local_name(row.id))};
}

Renamed output_renaming(const outputs::OutputRow& row) {
  // Video rows are settled first, as they need no dest; the others must have one, and it is tested
  // before it is read.
  if (row.video) return std::pair{rename::Target{rename::target::Video{row.name}}, row.name};
  if (!row.dest || row.dest->announced || row.dest->not_renamable) return std::nullopt;
  return std::pair{rename::Target{rename::target::Destination{row.name}}, row.name};
}

}  // namespace zelmor::gui::mix
