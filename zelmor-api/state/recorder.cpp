/*
 * Copies the start-and-stop facts out of the full recorder status, and describes the recorder and
 * take types for serialization. A `describe` overload, picked by its `type<…>` tag, ties a
 * published key to a member pointer, a text and the rules for leaving the key out; `OVANTI_DEFINE`
 * then follows for the same type, matching `OVANTI_DESCRIBED` in the header. Nested types come
 * before their users, such as `TakeVideo` before `RecordStatus`. The key strings are the format
 * clients see, so changing one breaks them even if the member keeps its name.
 */
#include "zelmor-api/state/recorder.hpp"

namespace zelmor_api::state {

Recording RecordStatus::recording() const {
  // Filled by position, so the order must stay that of `Recording`'s members: `take` and `off` are
  // both optional strings, and swapping them would still compile. What grows during a take
  // (`elapsed_ms`, `size_bytes`) stays out, so two statuses from one take can give equal
  // `Recording`s.
  return Recording{on, take, started_us, off};
}

}  // namespace zelmor_api::state

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::state {
using namespace ovanti_serial::declare;

constexpr auto describe(type<VideoCap>) {
  // The keys differ from the enumerators because a C++ name cannot begin with a digit: `p1080` is
  // `1080p` outside. `p1080` also has the value 0, so a value-initialized `VideoCap` is the
  // default cap, not `off`.
  return enumeration<VideoCap>(
      "VideoCap",
      "The largest picture a take's video file is written at\n([`RecordSettings::video_cap`]): a box, in "
      "either "
      "orientation, that\na larger picture is scaled down into, its aspect kept; never up.",
      value(VideoCap::p1080, "1080p", "1920 × 1080 (1080 × 1920 upright): YouTube's 1080p."),
      value(VideoCap::p1440, "1440p", "2560 × 1440 (1440 × 2560 upright): YouTube's 1440p."),
      value(VideoCap::off, "off", "No cap: the file is the picture's size."));
}
// `describe` returns `auto`, so its body has to stand before anything that calls it; keep this
// order for new types.
OVANTI_DEFINE(VideoCap)

constexpr auto describe(type<TakeVideo>) {
  using V = TakeVideo;
  // No key is required here, so a `[[video]]` table that lacks some of them can still be read.
  // Give a new plain field `defaulted()` as well, or takes written without it could not be read.
  return record<V>(
      "TakeVideo",
      "One video output's picture in a take: what `take.toml`'s\n`[[video]]` lists, `TakeInfo.videos` and "
      "`RecordStatus.video` show.",
      field("output", &V::output,
            "The video output it is the picture of, as performed (after the\nshaders): a replay shows it on "
            "the output "
            "of this name.")
          .defaulted(),
      field("file", &V::file,
            "Its `.mp4` in the take's directory (H.264, the mix's sound in AAC\nbeside it, on the take's "
            "clock: picture "
            "`n` at `n / fps` s).")
          .defaulted(),
      field("width", &V::width, "").defaulted(), field("height", &V::height, "").defaulted(),
      field("fps", &V::fps, "Pictures a second (constant: a picture shown longer is repeated).").defaulted(),
      field("frames", &V::frames, "Pictures in it.").defaulted(),
      field("dropped", &V::dropped,
            "Pictures dropped because the encoder fell behind (the one before\nshows longer in their place); "
            "never a "
            "stall of the show.")
          .defaulted(),
      field("audio", &V::audio, "The mix whose sound is in it (`main`); absent: pictures alone.")
          .defaulted()
          .omit_if_absent(),
      field("size_bytes", &V::size_bytes, "Bytes on disk.").defaulted(),
      field("error", &V::error,
            "Why it stopped being written, if it did (a full disk, an encoder\nerror): the take goes on "
            "without it.")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(TakeVideo)

constexpr auto describe(type<Recording>) {
  // Only `on` is required; the other three are optional by type. No running figure is here, so a
  // client works out the time itself: a start at 5,000,000 µs and a hub clock of 12,500,000 µs
  // make 7,500,000 µs, or 7500 as `elapsed_ms`.
  return record<Recording>(
      "Recording",
      "The recorder as state: changes on start and stop, each a `state_patch`\n(`recording/on`, …). The "
      "running time is "
      "`now − started_us` on the hub\nclock; `record_status` has it as `elapsed_ms`.",
      field("on", &Recording::on, "Recording now."),
      field("take", &Recording::take, "The take being recorded (or the last one), its directory name."),
      field("started_us", &Recording::started_us,
            "The hub clock (µs, the `ts` of `/ws` frames) at its start, while on."),
      field("off", &Recording::off, "Why recording is switched off on this hub (a replay), if it is."));
}
OVANTI_DEFINE(Recording)

constexpr auto describe(type<RecordStatus>) {
  using S = RecordStatus;
  // A key that may be left out is also `defaulted()`, so writing and reading agree: `size_bytes` 0
  // is not written and comes back as 0. An idle recorder with nothing else set comes to just `on`
  // false and `elapsed_ms` 0.
  return record<S>(
      "RecordStatus",
      "The recorder (session status, not config). Absent fields are left out\nof the JSON (the console's "
      "`hello` "
      "carries this as `record`).",
      field("on", &S::on, "Recording now."),
      field("take", &S::take, "The take's directory name, while on (or the last one).")
          .defaulted()
          .omit_if_absent(),
      field("path", &S::path, "Its full path.").defaulted().omit_if_absent(),
      field("elapsed_ms", &S::elapsed_ms, "How long it has been recording."),
      field("started_us", &S::started_us,
            "The hub clock (µs, the `ts` of `/ws` frames) at the take's start,\nwhile on.")
          .defaulted()
          .omit_if_absent(),
      field("error", &S::error,
            "Why the last start failed, if it did; while on, why the take's\nwriter stopped writing, if it "
            "did.")
          .defaulted()
          .omit_if_absent(),
      field("off", &S::off, "Why recording is switched off on this hub, if it is.")
          .defaulted()
          .omit_if_absent(),
      field("size_bytes", &S::size_bytes, "Bytes the take holds on disk so far, while on")
          .defaulted()
          .omit_if_zero(),
      field("video", &S::video, "Each video output's picture being recorded, while on")
          .defaulted()
          .omit_if_empty(),
      field("origins_overflow", &S::origins_overflow,
            "Senders past the 65,535 a take tells apart, while on: their signals\nshare one origin in the "
            "take.")
          .defaulted()
          .omit_if_zero());
}
OVANTI_DEFINE(RecordStatus)

constexpr auto describe(type<RecordSettings>) {
  // `video` has no `defaulted()`, so a reader needs it, while `video_cap` may be missing and is
  // then `p1080`.
  return record<RecordSettings>(
      "RecordSettings", "What a take records besides the mix and its signals (`[record]` in\n`zelmor.toml`).",
      field("video", &RecordSettings::video,
            "each video output's picture is recorded with the take, one\n`.mp4` per output (`[record] "
            "video`, on by "
            "default;\n`set_record_video` switches it, `record_start {video: false}` for\none take)."),
      field(
          "video_cap", &RecordSettings::video_cap,
          "the largest picture a take's video file is written at\n(`[record] video_cap`, `1080p` by default; "
          "`set_record_video_cap`\nsets it). A picture larger than the cap is scaled down to fit,\nits "
          "aspect kept; a "
          "smaller one is written as it is.")
          .defaulted());
}
OVANTI_DEFINE(RecordSettings)

constexpr auto describe(type<TakeInfo>) {
  using T = TakeInfo;
  // The first seven keys are required; the five after them may be missing and are left out when
  // unset, false or empty. `date` stops at whole seconds, so takes begun within the same second
  // are told apart in time by `started_unix_ms`.
  return record<T>(
      "TakeInfo", "One recorded take, as `ovanti-zelmor takes` lists it.",
      field("name", &T::name, "Its directory name (what `ovanti-zelmor replay` takes)."),
      field("path", &T::path, "Its full path."),
      field("date", &T::date, "When it started, UTC, `YYYY-MM-DD HH:MM:SS`."),
      field("started_unix_ms", &T::started_unix_ms, "The same, ms since the Unix epoch."),
      field("duration_ms", &T::duration_ms, "How long it is."),
      field("size_bytes", &T::size_bytes, "Bytes on disk: events, audio, config."),
      field("events", &T::events, "The OSC events it holds."),
      field("signals_only", &T::signals_only,
            "It holds no audio (signals only): a replay has nothing to mix or\nswap, so no route is offered "
            "for it.")
          .defaulted()
          .omit_if_false(),
      field("custom_name", &T::custom_name,
            "Custom display name (from take.toml); None = show the directory name.")
          .defaulted()
          .omit_if_absent(),
      field("videos", &T::videos, "Each video output's picture it holds").defaulted().omit_if_empty(),
      field("layers", &T::layers,
            "Which document of each layer ran at its start (their files are in\nthe take); `None`: a take "
            "from before "
            "layers were recorded.")
          .defaulted()
          .omit_if_absent(),
      field("switches", &T::switches, "Each layer switch that landed while it recorded, in time order.")
          .defaulted()
          .omit_if_empty());
}
OVANTI_DEFINE(TakeInfo)

constexpr auto describe(type<TakeList>) {
  // `takes` has no `omit_if_empty()`, so a directory without takes still gives the key with an
  // empty list. Nothing here sorts: whoever fills `takes` must put the oldest first.
  return record<TakeList>("TakeList", "The answer to `list_takes`.",
                          field("dir", &TakeList::dir, "The takes directory."),
                          field("takes", &TakeList::takes, "Every take in it, oldest first."));
}
OVANTI_DEFINE(TakeList)

}  // namespace zelmor_api::state
