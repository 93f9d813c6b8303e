/*
 * Names the mixes an output plays, checks and edits an output's list of them, and describes these
 * types and the output rows to the serialiser. Mix names are compared trimmed throughout, so "
 * main " and "main" are one mix in `MonitorMix`, in `OutputMix::problem` and in
 * `OutputMix::without`. `problem` judges a list without changing it, and `without` returns a list
 * that is never empty, which is the first thing `problem` asks for. Names read from JSON or TOML
 * go through `MonitorMix::make`, so they arrive trimmed.
 */
#include "zelmor-api/monitor/outputs.hpp"

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "zelmor-api/white_space.hpp"

namespace zelmor_api::monitor {
namespace {
// Made once, on first use, even when threads race to it.
const std::shared_ptr<const std::string>& shared_main() {
  // C++ guarantees that a function's static is initialised once, with other threads waiting until
  // it is done. Callers get a reference and copy the pointer, which shares the text.
  static const auto text = std::make_shared<const std::string>("main");
  return text;
}
const std::shared_ptr<const std::string>& shared_replays() {
  // Kept apart from `main`'s text so that each built-in name has one lasting string.
  static const auto text = std::make_shared<const std::string>("replays");
  return text;
}
}  // namespace

// Copies the shared pointer and allocates no new string. Every constructor sets `text_`, which
// `str()` relies on when it dereferences it; a moved-from mix holds a null pointer and must be
// assigned again before it is read.
MonitorMix::MonitorMix() : text_(shared_main()) {}

// Allocates a new text even for "main". That still equals `MonitorMix()`, because equality
// compares the characters and not the pointers. Any name is accepted, and text that is all white
// space gives an empty name.
MonitorMix MonitorMix::make(std::string_view text) {
  return MonitorMix(std::make_shared<const std::string>(trim_white_space(text)));
}

MonitorMix MonitorMix::replays() {
  return MonitorMix(shared_replays());
}

// The match is exact after trimming: " replays " is found, "Main" is not. No result means only
// that the name is not built in; a user's mix gives none here and is made with `make`.
std::optional<MonitorMix> MonitorMix::parse(std::string_view text) {
  auto trimmed = trim_white_space(text);
  if (trimmed == "main") return MonitorMix();
  if (trimmed == "replays") return replays();
  return std::nullopt;
}

std::string debug(const MonitorMix& mix) {
  return ovanti_base::text::quoted(mix.str());
}

// Everything other than `live` prints as "Room", so a third timing would need a case of its own
// here.
std::string_view debug(MixTiming timing) {
  return timing == MixTiming::live ? "Live" : "Room";
}

// The name appears as stored, so outer spaces in an entry stay visible inside the quotes.
std::string debug(const OutputMix& mix) {
  return "OutputMix { mix: " + ovanti_base::text::quoted(mix.mix) +
         ", gain_db: " + ovanti_base::text::debug_number(mix.gain_db) + " }";
}

// Stops at the first problem, going entry by entry and testing for a repeat before the level. For
// "main" at 0 dB followed by " main " at 20 dB the answer is that it is listed twice; the level is
// not reported. Whether a named mix exists is not checked.
std::optional<std::string> OutputMix::problem(const std::vector<OutputMix>& mixes) {
  using ovanti_base::text::number;
  // An empty list needs its own test, since the loop below would not run and the list would pass.
  if (mixes.empty()) return "an output plays at least one mix";
  for (std::size_t i = 0; i < mixes.size(); ++i) {
    const auto& m = mixes[i];
    const auto name = trim_white_space(m.mix);
    // Comparing with earlier entries only looks at each pair once and keeps an entry from matching
    // itself. The message blames the later of the two, spelled as it was written.
    for (std::size_t j = 0; j < i; ++j)
      if (trim_white_space(mixes[j].mix) == name) return fmt::format("{} is listed twice", m.mix);
    // Written so that NaN is outside too.
    if (!(m.gain_db >= MIN_OUTPUT_MIX_DB && m.gain_db <= MAX_OUTPUT_MIX_DB))
      return fmt::format("{}'s level {} dB is outside {}..={} dB", m.mix, number(m.gain_db),
                         number(MIN_OUTPUT_MIX_DB), number(MAX_OUTPUT_MIX_DB));
  }
  return std::nullopt;
}

std::vector<OutputMix> OutputMix::without(const std::vector<OutputMix>& mixes, std::string_view mix) {
  // Trimmed like the checks: an entry written " main " is the mix `main`, and
  // removing that mix must not leave it playing a mix that is gone.
  const auto name = trim_white_space(mix);
  // Kept entries retain their order, level and spelling; the caller's list is not touched.
  std::vector<OutputMix> kept;
  for (const auto& m : mixes)
    if (trim_white_space(m.mix) != name) kept.push_back(m);
  // Taking "main" from a list that holds only "main" gives one entry with an empty name at 0 dB,
  // which `problem` accepts. An empty list passed in gives the same result.
  if (kept.empty()) kept.push_back(OutputMix{"", 0});
  return kept;
}

// The rows match the input by position: a device listed twice gets two rows, and no devices give
// no rows.
std::vector<MonitorOutput> MonitorOutput::unhosted(const std::vector<std::string>& devices) {
  std::vector<MonitorOutput> rows;
  rows.reserve(devices.size());
  for (const auto& device : devices) {
    // A fresh row each time keeps the other fields at their defaults and leaves nothing over from
    // the row moved away in the last round.
    MonitorOutput row;
    row.device = device;
    row.status = OutputStatus::off;
    // `off` alone gives no reason, so the row carries one in `error` for clients to show.
    row.error = "this hub plays nothing (no audio sender)";
    rows.push_back(std::move(row));
  }
  return rows;
}

// Order counts in the comparison: {1, 2} gives none, while {2, 1}, which swaps left and right, and
// {1}, which sums both sides, are returned as given. An empty list also comes back as a present
// but empty value, which is not the same as none.
std::optional<std::vector<std::uint16_t>> own_channels(const std::vector<std::uint16_t>& channels) {
  if (channels == std::vector<std::uint16_t>{1, 2}) return std::nullopt;
  return channels;
}

}  // namespace zelmor_api::monitor

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::monitor {
using namespace ovanti_serial::declare;

// Reading uses `make` and not `parse`, so the names of users' mixes are accepted too. The record's
// name and text are empty because the schema is written in place as a plain string.
constexpr auto describe(type<MonitorMix>) {
  // `make` trims, so the reader needs no trimming of its own.
  return newtype<MonitorMix>("string", "", &MonitorMix::str, &MonitorMix::make).inline_schema();
}
OVANTI_DEFINE(MonitorMix)

constexpr auto describe(type<MixTiming>) {
  // These lower-case names are the serialised ones; `debug` gives the capitalised forms for
  // messages, and the two are kept separately.
  return enumeration<MixTiming>("MixTiming",
                                "When a mix plays what it holds, in a jam: in time with the room or live.",
                                value(MixTiming::room, "room", "In time with the room: the program."),
                                value(MixTiming::live, "live", "Live: what arrives now."));
}
OVANTI_DEFINE(MixTiming)

constexpr auto describe(type<OutputMix>) {
  // At 0 dB the level is left out, so a reader must take a missing `gain_db` as 0; -6 is written.
  // The permitted range is only stated in the text here, and `OutputMix::problem` is what tests
  // it.
  return record<OutputMix>(
      "OutputMix",
      "One of the mixes an output plays, at its level (`[[dest]] mixes`,\n`set_output_mixes`): an output "
      "plays every "
      "mix it lists, summed, each\nat its `gain_db` (0: as made). An output on one mix at 0 dB is "
      "written\n`mix = "
      "\"<name>\"` in its `[[dest]]` table, as always.",
      field("mix", &OutputMix::mix, "The audio mix: `main`, `replays` or one made by `add_mix`."),
      field("gain_db", &OutputMix::gain_db,
            "Its level in this output, dB ([`MIN_OUTPUT_MIX_DB`]..=[`MAX_OUTPUT_MIX_DB`]); 0 plays the mix "
            "as made.")
          .defaulted()
          .omit_if_zero());
}
OVANTI_DEFINE(OutputMix)

constexpr auto describe(type<OutputStatus>) {
  using S = OutputStatus;
  return enumeration<S>(
      "OutputStatus", "How an output plays.",
      value(S::preparing, "preparing",
            "Being opened (off the plane's lock): `playing`, `loop` or `failed` follows in a patch."),
      value(S::playing, "playing", ""), value(S::loop, "loop", ""), value(S::failed, "failed", ""),
      value(S::off, "off", ""));
}
OVANTI_DEFINE(OutputStatus)

constexpr auto describe(type<OutputHealth>) {
  using H = OutputHealth;
  // No field is marked for omission, so zeros are written as well. `jumped_frames` is a signed net
  // sum: a jump that skips 100 frames and one that replays 100 leave it at 0 with `jumps` at 2, so
  // 0 does not prove that the read ran on unbroken.
  return record<H>(
      "OutputHealth",
      "One output's health while it plays: the device's stream as it was\nopened, how its callbacks come, "
      "and what it "
      "played other than the\nstream. Every count runs from when the stream opened.",
      field("channels", &H::channels, "The device's channels, as its stream was opened."),
      field("buffer", &H::buffer, "Frames per callback: the fewest and the most seen."),
      field("ahead_ms", &H::ahead_ms,
            "How far ahead of its buffer's stamp a callback runs, ms: the device's\nbuffer and safety "
            "offset, as the "
            "host clock sees them."),
      field("drift_ppm", &H::drift_ppm, "The device's clock against the bus's, ppm, as its read follows it."),
      field("lead_ms", &H::lead_ms, "The margin the read keeps behind the bus, ms: its bus's lead."),
      field("silent_frames", &H::silent_frames,
            "Frames played as silence because the stream had not come (late reads)."),
      field("late_reads", &H::late_reads, "Callbacks whose read came short (some frame had not arrived)."),
      field("jumps", &H::jumps,
            "Times its read moved instead of running on (a trim or lead change,\nor more than 2 ms off); "
            "each is "
            "crossfaded, frames skipped or played again."),
      field("jumped_frames", &H::jumped_frames,
            "Frames the jumps skipped (positive) or played again (negative), summed."),
      field("stamp_jumps", &H::stamp_jumps,
            "Callbacks stamped more than a quarter buffer off where the device's\nclock says (the device "
            "skipped or "
            "repeated a cycle: an overload, a driver hiccup)."),
      field("worst_stamp_ms", &H::worst_stamp_ms, "The worst such miss, ms."),
      field("sharing", &H::sharing,
            "Other streams of this hub open on the same device: 0, as the hub\nopens each device once and "
            "every output "
            "there shares its one stream."));
}
OVANTI_DEFINE(OutputHealth)

constexpr auto describe(type<MonitorOutput>) {
  using M = MonitorOutput;
  // `live_mute` has three states and overrides `mute` when present: `mute` true with `live_mute`
  // false is heard. In C++ a bare test of the optional asks whether it is set, not whether it
  // mutes. Absent `channels` stand for 1 and 2, the pair for which `own_channels` returns none.
  // `name`, `rate` and `error` are optional too, but unlike the other optionals here they are not
  // marked to be left out when absent.
  return record<M>(
      "MonitorOutput", "One output device of the monitor.",
      field("device", &M::device, "The output's device as configured; `\"\"` is the system default output."),
      field("on", &M::on, "The device it plays on, as configured, when that is not `device`.")
          .defaulted()
          .omit_if_absent(),
      field("name", &M::name, "The device it plays on, when that names one."),
      field("status", &M::status, "How it plays."),
      field("rate", &M::rate, "Its rate (frames per second), while playing."),
      field("error", &M::error,
            "Why it is not playing; while it plays, what is amiss (`main` heard\ntwice, where an `audio_out` "
            "destination plays it too)."),
      field("paused", &M::paused,
            "Its device failed for long enough that it is no longer opened on its\nown: `retry` tries it "
            "again (its "
            "`error` says so too).")
          .defaulted()
          .omit_if_false(),
      field("mix", &M::mix, "The mix it plays (a monitor device's: its own, else the monitor's).")
          .defaulted()
          .omit_if_absent(),
      field("offset_ms", &M::offset_ms,
            "Its offset set by ear, ms, added to the latency it reports\n(`update_destination {offset_ms}`).")
          .defaulted()
          .omit_if_absent(),
      field("buffer_frames", &M::buffer_frames,
            "Its own I/O buffer size in frames (`set_buffer_frames {dest}`, saved\non its `[[dest]]`); "
            "absent: the "
            "hub's (`HubState::buffer_frames`). Its\ndevice runs at the smallest size any output or input on "
            "it asks "
            "for.")
          .defaulted()
          .omit_if_absent(),
      field("latency_ms", &M::latency_ms,
            "The latency it reports while playing, ms: when a frame handed to it\nis heard (its buffer, its "
            "own "
            "latency, its safety offset).")
          .defaulted()
          .omit_if_absent(),
      field("delay_ms", &M::delay_ms,
            "How long it waits, while playing, for the slowest output heard with\nit, ms.")
          .defaulted()
          .omit_if_absent(),
      field("channels", &M::channels,
            "The device channels it plays on, counted from 1: a pair takes the\nmix's left and right, one "
            "channel the "
            "two summed. Absent: 1 and 2.")
          .defaulted()
          .omit_if_absent(),
      field("mute", &M::mute,
            "Muted (`update_destination {mute}`, saved): it plays silence, its device open.")
          .defaulted()
          .omit_if_false(),
      field("live_mute", &M::live_mute,
            "A controller's live mute over the saved one (`out/<name>/mute`):\n`true` muted, `false` heard, "
            "whatever "
            "`mute` says. Never saved; a\nchange of `mute` lets go of it. Absent: none, `mute` is heard.")
          .defaulted()
          .omit_if_absent(),
      field("health", &M::health,
            "How its device plays, while it plays: what it was opened with and\nwhat went wrong since.")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(MonitorOutput)

}  // namespace zelmor_api::monitor
