// Snapshots and answers: levels, reach, the recorder and takes, replays, files,
// doors and settings, Link, MIDI and the pickers, and the video, layer,
// monitor and mesh records they carry.
#include <gtest/gtest.h>

#include "zelmor-api-rings/channel_key.hpp"
#include "zelmor-api/layers/takes.hpp"
#include "zelmor-api/mesh/net.hpp"
#include "zelmor-api/monitor/outputs.hpp"
#include "zelmor-api/state/files.hpp"
#include "zelmor-api/state/levels.hpp"
#include "zelmor-api/state/link.hpp"
#include "zelmor-api/state/midi.hpp"
#include "zelmor-api/state/pickers.hpp"
#include "zelmor-api/state/recorder.hpp"
#include "zelmor-api/state/replays.hpp"
#include "zelmor-api/state/settings.hpp"
#include "zelmor-api/tests/json_cases.hpp"
#include "zelmor-api-sources/sources.hpp"

namespace zelmor_api::state {
namespace {

using testing::Case;
using testing::round_trip;

// Level figures are single precision, so 0.1 is written back as 0.10000000149011612, the nearest
// float shown as a double. Figures such as 0.5 and 0.25 have exact binary forms and come back
// unchanged.
TEST(LevelsJson, SnapshotsAndReach) {
  // Absent values are written in two ways. A channel without rate or clipped omits them, and an
  // empty mixes list is omitted too, but a destination without addr or rtp_rate gets explicit
  // nulls. In the array form the destination needs all eight places, so seven elements fail even
  // though rtp_rate may be left out of an object. Integers are accepted for floating-point fields,
  // 1 becoming 1.0, but 1.0 is refused for the count seen.
  const Case cases[] = {
      {round_trip<Levels>, R"({"ts":7,"channels":[],"mixes":[]})", R"({"channels":[],"ts":7})"},
      {round_trip<Levels>,
       R"({"ts":7,"channels":[{"channel":"local·mic","peak":0.5,"rms":0.25,"clipped":true},{"channel":"local·osc","peak":1,"rms":0,"rate":12.5}],
           "mixes":[{"mix":"main","peak":0.5,"rms":0.1,"reduction_db":0}]})",
       R"({"channels":[{"channel":"local·mic","clipped":true,"peak":0.5,"rms":0.25},{"channel":"local·osc","peak":1.0,"rate":12.5,"rms":0.0}],"mixes":[{"mix":"main","peak":0.5,"reduction_db":0.0,"rms":0.10000000149011612}],"ts":7})"},
      {round_trip<Levels>, R"({"ts":-1,"channels":[]})", "error: invalid value: integer `-1`, expected u64"},
      {round_trip<MixLevel>, R"(["main",1,1])",
       "error: invalid length 3, expected struct MixLevel with 4 elements"},
      {round_trip<ChannelLevel>, R"(["a",1,1])", R"({"channel":"a","peak":1.0,"rms":1.0})"},
      {round_trip<DestinationStatus>,
       R"({"name":"td","target":"h:9000","lookup":"pending","state":"pending","detail":"looking up","osc_rate":0})",
       R"({"addr":null,"detail":"looking up","lookup":"pending","name":"td","osc_rate":0.0,"rtp_rate":null,"state":"pending","target":"h:9000"})"},
      {round_trip<DestinationStatus>, R"(["td","h:9000",null,"ok","ok","",1.5])",
       "error: invalid length 7, expected struct DestinationStatus with 8 elements"},
      {round_trip<DestinationStatuses>, R"({"list":[]})", R"({"list":[]})"},
      {round_trip<DestinationStatuses>, R"([])",
       "error: invalid length 0, expected struct DestinationStatuses with 1 element"},
      {round_trip<FilterPreview>, R"({"seen":3,"matched":0,"sends":[]})",
       R"({"matched":0,"seen":3,"sends":[]})"},
      {round_trip<FilterPreview>, R"({"seen":1.0,"matched":0,"sends":[]})",
       "error: invalid type: floating point `1.0`, expected usize"},
  };
  RUN(cases);
}

// Two records describe a recording with different habits: Recording writes null for what it lacks,
// while RecordStatus leaves such members out. A client that tells null from absent will see that
// difference, so a change to either style alters the wire format.
TEST(RecorderJson, StatusStateAndSettings) {
  // RecordStatus has ten fields, but the array form may stop after the fourth, elapsed_ms, which
  // is the last one it cannot do without. So [false,null,null,0] is read and [false,null,null] is
  // refused. A size of 0 and an empty video list are dropped on writing. RecordSettings fills in a
  // cap of 1080p but insists on video. Cap names are case-sensitive, and the bare number 1440 is a
  // type error rather than a cap.
  const Case cases[] = {
      {round_trip<Recording>, R"({"on":true})", R"({"off":null,"on":true,"started_us":null,"take":null})"},
      {round_trip<Recording>, R"({"on":false,"take":"t1","started_us":null})",
       R"({"off":null,"on":false,"started_us":null,"take":"t1"})"},
      {round_trip<Recording>, R"([true,null,null])",
       "error: invalid length 3, expected struct Recording with 4 elements"},
      {round_trip<Recording>, R"({})", "error: missing field `on`"},
      {round_trip<RecordStatus>, R"({"on":false,"elapsed_ms":0})", R"({"elapsed_ms":0,"on":false})"},
      {round_trip<RecordStatus>, R"({"on":true,"elapsed_ms":0,"origins_overflow":3})",
       R"({"elapsed_ms":0,"on":true,"origins_overflow":3})"},
      {round_trip<RecordStatus>,
       R"({"on":false,"elapsed_ms":0,"size_bytes":0,"video":[],"error":"disk full"})",
       R"({"elapsed_ms":0,"error":"disk full","on":false})"},
      {round_trip<RecordStatus>, R"({"on":true,"elapsed_ms":5,"size_bytes":1,"take":"t","started_us":9})",
       R"({"elapsed_ms":5,"on":true,"size_bytes":1,"started_us":9,"take":"t"})"},
      {round_trip<RecordStatus>, R"({"on":false})", "error: missing field `elapsed_ms`"},
      {round_trip<RecordStatus>, R"([false,null,null,0])", R"({"elapsed_ms":0,"on":false})"},
      {round_trip<RecordStatus>, R"([false,null,null])",
       "error: invalid length 3, expected struct RecordStatus with 10 elements"},
      {round_trip<RecordSettings>, R"({"video":true})", R"({"video":true,"video_cap":"1080p"})"},
      {round_trip<RecordSettings>, R"({"video_cap":"off"})", "error: missing field `video`"},
      {round_trip<RecordSettings>, R"([])",
       "error: invalid length 0, expected struct RecordSettings with 2 elements"},
      {round_trip<RecordSettings>, R"("on")",
       R"(error: invalid type: string "on", expected struct RecordSettings)"},
      {round_trip<VideoCap>, R"("1440p")", R"("1440p")"},
      {round_trip<VideoCap>, R"("1440P")",
       "error: unknown variant `1440P`, expected one of `1080p`, `1440p`, `off`"},
      {round_trip<VideoCap>, R"("4k")",
       "error: unknown variant `4k`, expected one of `1080p`, `1440p`, `off`"},
      {round_trip<VideoCap>, "1440", "error: invalid type: integer `1440`, expected string or map"},
  };
  RUN(cases);
}

// A Recording made from a status must survive writing and reading unchanged, or a receiver would
// hold a value that differs from the sender's. The elapsed time set here belongs to the status and
// is not among the members Recording writes.
TEST(RecorderJson, DerivedRecordingEqualsTheOneReadBack) {
  RecordStatus status;
  status.on = true;
  status.take = "t";
  status.elapsed_ms = 3;
  status.started_us = 99;
  const auto recording = status.recording();
  auto back = ovanti_serial::from_json_text<Recording>(testing::written(recording));
  // This has to stop the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, recording);
}

// These members have no outer braces and no trailing comma. A row adds the opening brace before
// them and starts its own part with a comma.
#define TAKE_KEYS \
  R"("name":"t","path":"/takes/t","date":"2026-01-02 03:04:05","started_unix_ms":1,"duration_ms":2,"size_bytes":3,"events":4)"

// Take records grow by optional members, so an ordinary take stays short on the wire: false
// signals_only, a null custom_name and empty videos or switches are all left out when written.
// Members without that treatment, such as a video's zero sizes, stay visible.
TEST(TakeJson, TakesAndTheirPictures) {
  // A switch given as {} becomes layer vibe, an empty name and time 0, so an incomplete entry is
  // filled in rather than refused. TakeVideo does the same for {} and [], omitting audio and error
  // when they are not set. A wrong value is still an error: a width of -1, a time of 1.5 or the
  // layer Vibe with a capital. TakeLayers ignores an unknown member of an object, but an array
  // with more elements than it has fields is refused.
  const Case cases[] = {
      {round_trip<TakeInfo>,
       "{" TAKE_KEYS R"(,"signals_only":false,"videos":[],"switches":[],"custom_name":null})",
       R"({"date":"2026-01-02 03:04:05","duration_ms":2,"events":4,"name":"t","path":"/takes/t","size_bytes":3,"started_unix_ms":1})"},
      {round_trip<TakeInfo>,
       "{" TAKE_KEYS R"(,"signals_only":true,"layers":{"vibe":"warm"},"switches":[{}]})",
       R"({"date":"2026-01-02 03:04:05","duration_ms":2,"events":4,"layers":{"vibe":"warm"},"name":"t","path":"/takes/t","signals_only":true,"size_bytes":3,"started_unix_ms":1,"switches":[{"layer":"vibe","name":"","t_us":0}]})"},
      {round_trip<TakeInfo>, R"({"name":"t","path":"p","started_unix_ms":1,"duration_ms":2,"size_bytes":3})",
       "error: missing field `date`"},
      {round_trip<TakeInfo>, R"(["t","p","d",1,2,3])",
       "error: invalid length 6, expected struct TakeInfo with 12 elements"},
      {round_trip<TakeList>, R"({"dir":"/takes","takes":[]})", R"({"dir":"/takes","takes":[]})"},
      {round_trip<TakeList>, R"(["/takes"])",
       "error: invalid length 1, expected struct TakeList with 2 elements"},
      {round_trip<TakeVideo>, "{}",
       R"({"dropped":0,"file":"","fps":0,"frames":0,"height":0,"output":"","size_bytes":0,"width":0})"},
      {round_trip<TakeVideo>, "[]",
       R"({"dropped":0,"file":"","fps":0,"frames":0,"height":0,"output":"","size_bytes":0,"width":0})"},
      {round_trip<TakeVideo>, R"({"output":"main","audio":"main","error":"encoder failed","fps":30})",
       R"({"audio":"main","dropped":0,"error":"encoder failed","file":"","fps":30,"frames":0,"height":0,"output":"main","size_bytes":0,"width":0})"},
      {round_trip<TakeVideo>, R"({"width":-1})", "error: invalid value: integer `-1`, expected u32"},
      {round_trip<layers::TakeLayers>, "{}", "{}"},
      {round_trip<layers::TakeLayers>, R"({"vibe":"warm","foo":1})", R"({"vibe":"warm"})"},
      {round_trip<layers::TakeLayers>, R"(["a","b","c","d","e","f"])",
       "error: invalid length 6, expected fewer elements in array"},
      {round_trip<layers::TakeSwitch>, R"({"t_us":5,"name":"b"})", R"({"layer":"vibe","name":"b","t_us":5})"},
      {round_trip<layers::TakeSwitch>, R"({"t_us":-1})", "error: invalid value: integer `-1`, expected u64"},
      {round_trip<layers::TakeSwitch>, R"({"t_us":1.5})",
       "error: invalid type: floating point `1.5`, expected u64"},
      {round_trip<layers::TakeSwitch>, R"({"layer":"Vibe"})",
       "error: unknown variant `Vibe`, expected one of `inputs`, `outputs`, `routing`, `vibe`, `mappings`"},
  };
  RUN(cases);
}

TEST(TakeJson, ListWrittenInFieldOrder) {
  // The record is filled by position, so a field inserted or moved in TakeInfo shifts the values
  // after it. The two empty braces at the end stand for members that do not appear in the expected
  // text.
  TakeList list{"/takes", {TakeInfo{"t", "/takes/t", "d", 1, 2, 3, 4, true, "Mine", {TakeVideo{}}, {}, {}}}};
  // Here the keys follow the fields' own order, with name first, whereas the tables compare text
  // with its keys sorted. A reordered field would pass those tables and fail here.
  EXPECT_EQ(
      testing::written_in_order(list),
      R"({"dir":"/takes","takes":[{"name":"t","path":"/takes/t","date":"d","started_unix_ms":1,"duration_ms":2,"size_bytes":3,"events":4,"signals_only":true,"custom_name":"Mine","videos":[{"output":"","file":"","width":0,"height":0,"fps":0,"frames":0,"dropped":0,"size_bytes":0}]}]})");
}

// The state may be absent and then becomes preparing, which is written out, but an explicit null
// is refused. A sender that does not know the state must therefore leave the member out.
TEST(ReplayJson, SourcesStatesAndLinks) {
  // Empty channels are written here, unlike the empty lists of a take. The value 0412 is kept as
  // text, so its leading zero survives. An empty array is reported as length 1, so the number in
  // that message is not always the array's own size. ReplayState takes an integer as a variant
  // index: with three states, 0 to 2 are in range and 3 is refused. Error texts with two variants
  // say "a or b", those with more say "one of".
  const Case cases[] = {
      {round_trip<ReplaySource>, R"({"source":"replay","take":"t","channels":[],"bars":8,"leads_link":true})",
       R"({"bars":8,"channels":[],"leads_link":true,"source":"replay","state":"preparing","take":"t"})"},
      {round_trip<ReplaySource>,
       R"({"source":"replay","take":"t","channels":["replay·audio"],"bars":8,"leads_link":false,"beside":"0412","state":"playing"})",
       R"({"bars":8,"beside":"0412","channels":["replay·audio"],"leads_link":false,"source":"replay","state":"playing","take":"t"})"},
      {round_trip<ReplaySource>,
       R"({"source":"replay","take":"t","channels":[],"bars":8,"leads_link":true,"state":null})",
       "error: invalid type: unit value, expected string or map"},
      {round_trip<ReplaySource>, R"({"source":"replay","take":"t","channels":[],"bars":8})",
       "error: missing field `leads_link`"},
      {round_trip<ReplaySource>, "[]",
       "error: invalid length 1, expected struct ReplaySource with 7 elements"},
      {round_trip<ReplayState>, R"("done")",
       "error: unknown variant `done`, expected one of `preparing`, `playing`, `failed`"},
      {round_trip<ReplayState>, "3", "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {round_trip<ReplayLink>, R"("follow")", "error: unknown variant `follow`, expected `lead` or `off`"},
      {round_trip<ReplayLink>, R"("")", "error: unknown variant ``, expected `lead` or `off`"},
  };
  RUN(cases);
}

// The two kind lists overlap without being equal: mapping is a valid kind for a file set aside,
// yet it is refused as a DiskFile. Their variants are also listed in different orders, and the
// error texts depend on that order.
TEST(FilesJson, SetAsideIgnoredAndChanged) {
  // A SetAside without repairs omits repaired and dropped, so both appear together in the row
  // where something was repaired. The advice in fix is required: the object form names it as
  // missing, and the array of four stops just before it. An empty path is acceptable for Ignored
  // and is still written. Text beyond ASCII, such as the × in a key, goes through unescaped. A
  // bare string is not taken as shorthand for a DiskChange.
  const Case cases[] = {
      {round_trip<SetAside>,
       R"({"kind":"config","path":"p","moved_to":"m","why":"w","fix":"f","repaired":false,"dropped":[]})",
       R"({"fix":"f","kind":"config","moved_to":"m","path":"p","why":"w"})"},
      {round_trip<SetAside>,
       R"({"kind":"mapping","path":"p","moved_to":"m","why":"w","fix":"f","repaired":true,"dropped":["a","b"]})",
       R"({"dropped":["a","b"],"fix":"f","kind":"mapping","moved_to":"m","path":"p","repaired":true,"why":"w"})"},
      {round_trip<SetAside>, R"({"kind":"config","path":"p","moved_to":"m","why":"w"})",
       "error: missing field `fix`"},
      {round_trip<SetAside>, R"(["config","p","m","w"])",
       "error: invalid length 4, expected struct SetAside with 7 elements"},
      {round_trip<Ignored>, R"({"kind":"outputs","path":"","keys":["look.bypass ×30"]})",
       R"({"keys":["look.bypass ×30"],"kind":"outputs","path":""})"},
      {round_trip<Ignored>, R"(["outputs",""])",
       "error: invalid length 2, expected struct Ignored with 3 elements"},
      {round_trip<DiskChange>,
       R"({"file":"vibe","path":"/v/vibe.toml","message":"vibe warm changed on disk"})",
       R"({"file":"vibe","message":"vibe warm changed on disk","path":"/v/vibe.toml"})"},
      {round_trip<DiskFile>, R"("mapping")",
       "error: unknown variant `mapping`, expected one of `config`, `vibe`, `routing`, `inputs`, `outputs`"},
      {round_trip<SetAsideKind>, R"("x")",
       "error: unknown variant `x`, expected one of `config`, `inputs`, `outputs`, `routing`, `vibe`, "
       "`mapping`"},
      {round_trip<DiskChange>, R"("config")",
       R"(error: invalid type: string "config", expected struct DiskChange)"},
  };
  RUN(cases);
}

// McpStatus writes its missing endpoint and error as null, while OscQueryState omits an endpoint
// that is null. The same split shows in the array form: [false,null] is too short for the first,
// but [true] is enough for the second.
TEST(SettingsJson, DoorsAndNumbers) {
  // Number checks go by the width of the field and nothing finer. Port 70000 is past the 16-bit
  // limit of 65535, but port 0 is read. BufferFrames and NdiFps are bare numbers without an object
  // around them. A buffer of 2000 is kept as it is, with no rounding to a power of two, and 0
  // frames per second is accepted. For NdiFps, 4294967296 is one more than 32 bits can hold. A
  // fraction is reported as a wrong type, a negative number as a wrong value.
  const Case cases[] = {
      {round_trip<McpStatus>, R"({"on":false})", R"({"endpoint":null,"error":null,"on":false})"},
      {round_trip<McpStatus>, R"([false,null])",
       "error: invalid length 2, expected struct McpStatus with 3 elements"},
      {round_trip<OscQueryState>, R"({"enabled":false,"endpoint":null})", R"({"enabled":false})"},
      {round_trip<OscQueryState>, R"([true])", R"({"enabled":true})"},
      {round_trip<OscQueryState>, R"([])",
       "error: invalid length 0, expected struct OscQueryState with 3 elements"},
      {round_trip<ConfigStatus>, R"({"source":"built-in","autosave":false,"created":false})",
       R"({"autosave":false,"created":false,"path":null,"source":"built-in"})"},
      {round_trip<ConfigStatus>, R"({"path":"/z.toml","autosave":false,"created":false})",
       "error: missing field `source`"},
      {round_trip<ApiSettings>, R"({"mcp":true,"mcp_port":70000})",
       "error: invalid value: integer `70000`, expected u16"},
      {round_trip<ApiSettings>, R"([true])",
       "error: invalid length 1, expected struct ApiSettings with 2 elements"},
      {round_trip<ApiSettings>, R"({"mcp":true,"mcp_port":0})", R"({"mcp":true,"mcp_port":0})"},
      {round_trip<BufferFrames>, "512", "512"},
      {round_trip<BufferFrames>, "2000", "2000"},
      {round_trip<BufferFrames>, "-1", "error: invalid value: integer `-1`, expected u32"},
      {round_trip<BufferFrames>, "256.5", "error: invalid type: floating point `256.5`, expected u32"},
      {round_trip<NdiFps>, "0", "0"},
      {round_trip<NdiFps>, "4294967296", "error: invalid value: integer `4294967296`, expected u32"},
  };
  RUN(cases);
}

// This leaves out founder and playing on purpose for the rows: founder then comes back as false,
// and playing stays out of the text unless a row supplies it.
#define PEER R"("node":"n1","session":"n1","in_session":true,"local":true,"bpm":120,"age_ms":5)"

// For a peer, an absent playing and a false one are different answers. The row that sends false
// gets false back, while the peer inside the status, which sends nothing, has no playing member in
// the result. Folding the two into one would lose that.
TEST(LinkJson, StatusPeersAndFollowing) {
  // Seven of the nine status fields are needed, so the array form may end after peers. Six
  // elements fall short, ten are too many, and a null in the eighth place means no follow record.
  // Inside a follow record the usual checks apply, and the error names the missing confidence
  // without saying which record it was in. Whole numbers for beat, bpm and quantum come back as
  // 2.0, 120.0 and 4.0. An empty BeatFollow proposes nothing and omits its source.
  const Case cases[] = {
      {round_trip<LinkStatus>,
       R"({"ts":1,"beat":2,"bpm":120,"quantum":4,"playing":false,"mode":"waiting","peers":0,"peer_list":[]})",
       R"({"beat":2.0,"bpm":120.0,"mode":"waiting","peers":0,"playing":false,"quantum":4.0,"ts":1})"},
      {round_trip<LinkStatus>,
       R"({"ts":1,"beat":2,"bpm":120,"quantum":4,"playing":true,"mode":"joined","peers":1,
           "follow":{"bpm":121,"confidence":0.5,"locked":true,"steers":false,"nudge_ms":15},"peer_list":[{)" PEER
       R"(}]})",
       R"({"beat":2.0,"bpm":120.0,"follow":{"bpm":121.0,"confidence":0.5,"locked":true,"nudge_ms":15.0,"steers":false},"mode":"joined","peer_list":[{"age_ms":5,"bpm":120.0,"founder":false,"in_session":true,"local":true,"node":"n1","session":"n1"}],"peers":1,"playing":true,"quantum":4.0,"ts":1})"},
      {round_trip<LinkStatus>, R"([1,2,120,4,false,"started",0])",
       R"({"beat":2.0,"bpm":120.0,"mode":"started","peers":0,"playing":false,"quantum":4.0,"ts":1})"},
      {round_trip<LinkStatus>, R"([1,2,120,4,false,"started"])",
       "error: invalid length 6, expected struct LinkStatus with 9 elements"},
      {round_trip<LinkStatus>, R"([1,2,120,4,false,"started",0,null,[],1])",
       "error: invalid length 10, expected fewer elements in array"},
      {round_trip<LinkStatus>, R"({"ts":1,"bpm":120,"quantum":4,"playing":false,"mode":"waiting","peers":0})",
       "error: missing field `beat`"},
      {round_trip<LinkStatus>,
       R"({"ts":1,"beat":2,"bpm":120,"quantum":4,"playing":false,"mode":"Waiting","peers":0})",
       "error: unknown variant `Waiting`, expected one of `waiting`, `joined`, `started`"},
      {round_trip<LinkStatus>,
       R"({"ts":1,"beat":2,"bpm":120,"quantum":4,"playing":false,"mode":"waiting","peers":0,"follow":{"bpm":1}})",
       "error: missing field `confidence`"},
      {round_trip<LinkPeer>, "{" PEER R"(,"playing":false,"host":"10.0.0.3"})",
       R"({"age_ms":5,"bpm":120.0,"founder":false,"host":"10.0.0.3","in_session":true,"local":true,"node":"n1","playing":false,"session":"n1"})"},
      {round_trip<LinkPeer>, R"({"session":"s","in_session":true,"local":true,"bpm":120,"age_ms":5})",
       "error: missing field `node`"},
      {round_trip<BeatFollow>, "{}", R"({"proposes":false})"},
      {round_trip<BeatFollow>, R"({"source":"main","proposes":false})",
       R"({"proposes":false,"source":"main"})"},
  };
  RUN(cases);
}

// Port lists are written even when empty, so a reader can rely on the ports member being there.
// The quieter details of an output, a false paused and empty protocols, are left out.
TEST(MidiJson, PortLists) {
  // In the array form of a MidiOutput, four elements fail and a fifth that is null succeeds: that
  // place may be empty but must be present, while the last two may be missing altogether. The
  // third place is dest, which is also null here and is not written. The state is required and
  // must be one of the four names, so gone is refused rather than mapped to missing.
  const Case cases[] = {
      {round_trip<MidiOutputs>, R"({"ports":[]})", R"({"ports":[]})"},
      {round_trip<MidiOutput>,
       R"({"name":"IAC","virtual":false,"dest":"td","state":"open","paused":false,"protocols":[]})",
       R"({"dest":"td","name":"IAC","state":"open","virtual":false})"},
      {round_trip<MidiOutput>, R"({"name":"IAC","virtual":false,"protocols":["midi1"]})",
       "error: missing field `state`"},
      {round_trip<MidiOutput>, R"(["IAC",false,null,"failed"])",
       "error: invalid length 4, expected struct MidiOutput with 7 elements"},
      {round_trip<MidiOutput>, R"(["IAC",false,null,"failed",null])",
       R"({"name":"IAC","state":"failed","virtual":false})"},
      {round_trip<MidiOutput>, R"({"name":"IAC","virtual":false,"state":"gone"})",
       "error: unknown variant `gone`, expected one of `open`, `missing`, `failed`, `available`"},
      {round_trip<MidiInputs>, R"({"ports":[{"device":"apc","port":"APC40","added":true,"open":true}]})",
       R"({"ports":[{"added":true,"device":"apc","open":true,"port":"APC40"}]})"},
      {round_trip<MidiInput>, R"({"device":"apc","port":"APC40","added":true})",
       "error: missing field `open`"},
  };
  RUN(cases);
}

// The fields that pickers rely on must be present: a pad without open is refused, as is a device
// list without devices. An empty list is a valid answer and is different from a missing one.
TEST(PickersJson, AppsDevicesAndPads) {
  // An input device may omit channels and uid, which become 0 and an empty text and are then
  // written out, so a reader sees both members in either case. The limits follow the field types:
  // 65536 channels is one more than 16 bits hold, and a pid must be a whole number that fits a
  // signed 32-bit integer.
  const Case cases[] = {
      {round_trip<AppList>, R"({"apps":[]})", R"({"apps":[]})"},
      {round_trip<AppInfo>, R"({"name":"djay","pid":412,"playing":true,"this":false,"source":"app:djay"})",
       R"({"name":"djay","pid":412,"playing":true,"source":"app:djay","this":false})"},
      {round_trip<AppInfo>, R"({"name":"djay","pid":1.5,"playing":true,"this":false,"source":"app:djay"})",
       "error: invalid type: floating point `1.5`, expected i32"},
      {round_trip<InputDevice>, R"({"name":"Mic","inputs":true,"default_output":false})",
       R"({"channels":0,"default_output":false,"inputs":true,"name":"Mic","uid":""})"},
      {round_trip<InputDevice>, R"({"name":"Mic","inputs":true,"default_output":false,"channels":65536})",
       "error: invalid value: integer `65536`, expected u16"},
      {round_trip<InputDevices>, R"({})", "error: missing field `devices`"},
      {round_trip<PadList>, R"({"pads":[{"name":"ds","controller":"DualSense","added":false}]})",
       "error: missing field `open`"},
  };
  RUN(cases);
}

// The records come from three other namespaces, and the using lines stay inside this body so that
// their names do not spill into the other tests.
TEST(EmbeddedJson, VideoMonitorAndMeshRecords) {
  using namespace zelmor_api::video;
  using namespace zelmor_api::monitor;
  using namespace zelmor_api::mesh;
  // A state without data may arrive as a name or as an object with a null, and is written as the
  // name; any other content, such as 1, is refused. A gain of -0.0 equals 0 and is omitted, while
  // -6 is kept. VideoWant leaves out what is not set, but NetStats writes its zeros in full.
  // MonitorOutput writes null for name, rate and error, yet omits health when there is none.
  // Within health, buffer is a pair of numbers and jumped_frames is signed, so -4 survives.
  const Case cases[] = {
      {round_trip<VideoSourceKind>, R"("syphon")", R"("syphon")"},
      {round_trip<VideoSourceKind>, R"("Camera")",
       "error: unknown variant `Camera`, expected one of `camera`, `screen`, `window`, `app`, `ndi`, "
       "`syphon`, `clip`"},
      {round_trip<VideoState>, R"({"live":null})", R"("live")"},
      {round_trip<VideoState>, R"({"live":1})", "error: invalid type: integer `1`, expected unit"},
      {round_trip<VideoWant>, "{}", "{}"},
      {round_trip<VideoWant>, "[]", "{}"},
      {round_trip<VideoWant>, R"({"fps":30,"width":null})", R"({"fps":30.0})"},
      {round_trip<VideoClip>, R"({"bpm":120})", R"({"bpm":120.0})"},
      {round_trip<VideoClip>, R"({"bars":4})", "error: missing field `bpm`"},
      {round_trip<VideoFormat>, R"([1280,720])",
       "error: invalid length 2, expected struct VideoFormat with 3 elements"},
      {round_trip<VideoPermission>, R"({"name":"Camera","pane":"p"})", "error: missing field `url`"},
      {round_trip<OutputMix>, R"({"mix":"main","gain_db":-0.0})", R"({"mix":"main"})"},
      {round_trip<OutputMix>, R"({"mix":"main","gain_db":-6})", R"({"gain_db":-6.0,"mix":"main"})"},
      {round_trip<OutputMix>, R"({"gain_db":1})", "error: missing field `mix`"},
      {round_trip<MixTiming>, R"("Room")", "error: unknown variant `Room`, expected `room` or `live`"},
      {round_trip<MonitorOutput>, R"({"device":"","status":"off"})",
       R"({"device":"","error":null,"name":null,"rate":null,"status":"off"})"},
      {round_trip<MonitorOutput>, R"({"device":""})", "error: missing field `status`"},
      {round_trip<MonitorOutput>,
       R"({"device":"Spk","status":"playing","health":{"channels":2,"buffer":[256,512],"ahead_ms":1,"drift_ppm":0,"lead_ms":2,"silent_frames":0,"late_reads":0,"jumps":0,"jumped_frames":-4,"stamp_jumps":0,"worst_stamp_ms":0,"sharing":0}})",
       R"({"device":"Spk","error":null,"health":{"ahead_ms":1.0,"buffer":[256,512],"channels":2,"drift_ppm":0.0,"jumped_frames":-4,"jumps":0,"late_reads":0,"lead_ms":2.0,"sharing":0,"silent_frames":0,"stamp_jumps":0,"worst_stamp_ms":0.0},"name":null,"rate":null,"status":"playing"})"},
      {round_trip<NetStats>, "{}", R"({"buffer_ms":0.0,"concealed":0,"jitter_ms":0.0,"late":0,"lost":0})"},
      {round_trip<MeshEdge>, R"("return")", R"("return")"},
      {round_trip<MeshEdge>, R"("Follow")", "error: unknown variant `Follow`, expected `follow` or `return`"},
      {round_trip<frames::ChannelKey>, "7", "7"},
  };
  RUN(cases);
}

}  // namespace
}  // namespace zelmor_api::state
