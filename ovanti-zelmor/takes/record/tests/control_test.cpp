/*
 * Drives the take recorder's Control through starts and stops in a temporary folder and checks
 * what comes out: the folder on disk, the metadata read back with Take::open, the status, and the
 * audio feed handed over. Most tests use a Fixture, whose clock stands still and whose audio side
 * just holds the feed it was given. The last test swaps that for a SlotFeed attached to a real
 * AudioLink, to follow a feed as far as the worker's end.
 */
#include <gtest/gtest.h>

#include <set>

#include "ovanti-mix/link.hpp"
#include "ovanti-zelmor/takes/record/control.hpp"
#include "ovanti-zelmor/takes/record/events.hpp"
#include "ovanti-zelmor/takes/record/folder.hpp"
#include "ovanti-zelmor/takes/record/library.hpp"
#include "ovanti-zelmor/takes/record/tests/support.hpp"

namespace zelmor::takes {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// The expected numbers below rest on these: 4 frames of 2 channels make a block of 8 samples, and
// 250 ms at 48000 Hz is 12000 frames.
Meta stereo() {
  Meta m;
  m.sample_rate = 48000;
  m.channels = 2;
  m.packet_frames = 4;
  return m;
}

// The audio side as a test sees it: the feed it was given.
struct HeldFeed final : AudioSource {
  // Empty before the first start and again after a stop, since Control installs an empty feed to
  // end the take.
  std::optional<AudioRecTx> feed;
  int installs = 0;
  void install(std::optional<AudioRecTx> f) override {
    feed = std::move(f);
    ++installs;
  }
  // The name ends up in the track's file name: key 7 gives "key-7" and the file
  // track-07-key-7.wav.
  Names names() const override {
    return [](std::uint32_t key) {
      return std::pair<std::string, std::optional<std::string>>{"key-" + std::to_string(key), std::nullopt};
    };
  }
};

// The order of the members matters: control is built from dir and audio, so it must come after
// them, and it is destroyed before them.
struct Fixture {
  TempDir dir;
  std::shared_ptr<HeldFeed> audio = std::make_shared<HeldFeed>();
  Control control{dir.path / "takes", stereo(), audio};
  Fixture() {
    RecorderOptions options;
    // 1772917495 s after the epoch is 2026-03-07 21:04:55 UTC. As the clock never moves, takes of
    // one test get the same stamp and differ by name or number.
    options.wall = [] { return std::chrono::system_clock::time_point{} + 1772917495s; };
    control.with_recorder_options(options);
  }
};

TEST(Control, NamesFoldersAndRefusesASecondStart) {
  Fixture f;
  // A name of nothing but white space counts as no name: the folder is the bare stamp and the
  // stored name is empty.
  auto first = f.control.start(" \t ");
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ((*first)->folder().filename(), "2026-03-07T21-04-55");
  EXPECT_EQ((*first)->meta_at_start().name, "");
  auto again = f.control.start("x");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "already recording");
  auto status = f.control.status();
  EXPECT_TRUE(status.on);
  EXPECT_EQ(status.error, std::nullopt);  // the refusal answered the call, the take records on
  EXPECT_EQ(status.take, "2026-03-07T21-04-55");
  EXPECT_GT(status.size_bytes, 0u);
  ASSERT_TRUE(f.audio->feed);
  // 4 frames times 2 channels.
  EXPECT_EQ(f.audio->feed->block_len(), 8u);
  EXPECT_EQ(f.control.stop(), f.dir.path / "takes" / "2026-03-07T21-04-55");
  EXPECT_FALSE(f.audio->feed);

  // The stamp is taken already, so the next takes are numbered from 2.
  ASSERT_TRUE(f.control.start(std::nullopt));
  EXPECT_EQ(f.control.stop()->filename(), "2026-03-07T21-04-55-2");
  ASSERT_TRUE(f.control.start(std::nullopt));
  EXPECT_EQ(f.control.stop()->filename(), "2026-03-07T21-04-55-3");

  EXPECT_EQ(f.control.stop(), std::nullopt);
  status = f.control.status();
  EXPECT_FALSE(status.on);
  // After a stop the status still names the last take, while its time, size and start are cleared.
  EXPECT_EQ(status.take, "2026-03-07T21-04-55-3");
  EXPECT_EQ(status.elapsed_ms, 0u);
  EXPECT_EQ(status.size_bytes, 0u);
  EXPECT_EQ(status.started_us, std::nullopt);
  EXPECT_EQ(status.error, std::nullopt);  // a good start clears it

  // A start made without documents records no layers.
  auto take = Take::open(f.dir.path / "takes" / "2026-03-07T21-04-55-3");
  ASSERT_TRUE(take);
  EXPECT_EQ(take->meta.layers, std::nullopt);
  EXPECT_EQ(take->meta.vibe, "");
}

// The file system refuses a folder name over 255 bytes: a long take name
// is cut in its folder name and kept whole in take.toml.
TEST(Control, LongNamesRecordAndListWithTheirWholeName) {
  Fixture f;
  std::string accents;
  // 150 rounds of 5 bytes make 750 bytes, far over the limit, with two-byte characters where a cut
  // could fall.
  for (int i = 0; i < 150; ++i) accents += "\xC3\xA9t\xC3\xA9";  // "été", 5 bytes
  std::vector<std::string> folders;
  // The accented name comes twice, so that the number for a repeated folder meets a name that was
  // already cut.
  for (const std::string& name : {std::string(300, 'a'), accents, accents}) {
    auto started = f.control.start(name);
    ASSERT_TRUE(started) << started.error().to_string();
    const Path folder = (*started)->folder();
    ASSERT_EQ(f.control.stop(), folder);
    auto take = Take::open(folder);
    ASSERT_TRUE(take) << take.error().to_string();
    EXPECT_EQ(take->meta.name, name);
    folders.push_back(folder.filename().string());
  }
  std::string cut_accents;
  // The cut counts the replaced text: 60 times 3 characters are 180, and with the 20 of the stamp
  // that makes the 200 of max_dir_name_bytes. The "-2" is added after the cut and goes beyond it.
  for (int i = 0; i < 60; ++i) cut_accents += "-t-";  // each "é" one "-"
  const std::string stamp = "2026-03-07T21-04-55-";
  EXPECT_EQ(folders, (std::vector<std::string>{stamp + std::string(180, 'a'), stamp + cut_accents,
                                               stamp + cut_accents + "-2"}));
  EXPECT_EQ(folders[0].size(), max_dir_name_bytes);
  const TakeList listed = catalog(f.dir.path / "takes");
  std::set<std::string> rows;
  for (const TakeInfo& row : listed.takes) rows.insert(row.name);
  // Rows carry the folder name and not the whole take name. Comparing sets leaves the order of the
  // list open.
  EXPECT_EQ(rows, std::set<std::string>(folders.begin(), folders.end()));
}

TEST(Control, RefusalsWithoutAFolderOrWhenSwitchedOff) {
  Control homeless(std::nullopt, stereo(), nullptr);
  auto refused = homeless.start("x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "no takes directory (HOME unset; use --takes-dir)");
  // A missing folder is an error that stays in the status. A recorder switched off, below, reports
  // its reason in off and leaves error empty.
  EXPECT_EQ(homeless.status().error, "no takes directory (HOME unset; use --takes-dir)");

  auto off = Control::switched_off(std::nullopt, stereo(), "recording is off during replay");
  auto no = off->start("x");
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error().to_string(), "recording is off during replay");
  EXPECT_EQ(off->status().off, "recording is off during replay");
  EXPECT_EQ(off->status().error, std::nullopt);
}

TEST(Control, RemoteDepthAndTracks) {
  Fixture f;
  // min() picks 1000 ms, which is 48000 frames at 48000 Hz.
  f.control.with_remote_depth(std::min(5000ms, std::chrono::milliseconds(1000)));
  EXPECT_EQ(f.control.depth_frames(), 48000u);
  f.control.with_remote_depth(250ms);
  EXPECT_EQ(f.control.depth_frames(), 12000u);
  ASSERT_TRUE(f.control.start(std::nullopt));
  // The feed gets the depth in force when its take starts.
  EXPECT_EQ(f.audio->feed->depth_frames(), 12000u);
  f.control.stop();
  f.control.with_tracks(false);
  ASSERT_TRUE(f.control.start(std::nullopt));
  // Without tracks nothing remote has to be held back, so the depth is 0 although 250 ms is still
  // set.
  EXPECT_EQ(f.audio->feed->depth_frames(), 0u);
  f.control.stop();
}

TEST(Control, DocumentsAreCopied) {
  Fixture f;
  Documents docs;
  docs.layers.vibe = "dusk";
  docs.layers.routing = "live";
  docs.vibe = "tempo = 120\n";
  docs.mappings = {{"lc-xl", "[[map]]\n"}};
  auto started = f.control.start_in("Late set", docs);
  ASSERT_TRUE(started);
  const Path folder = (*started)->folder();
  f.control.stop();
  auto take = Take::open(folder);
  ASSERT_TRUE(take);
  // The take's vibe is the layer's name, "dusk"; docs.vibe is the text of its document.
  EXPECT_EQ(take->meta.vibe, "dusk");
  EXPECT_EQ(take->meta.layers, docs.layers);
  EXPECT_EQ(take->meta.name, "Late set");
  EXPECT_EQ(documents_in(folder).size(), 5u);
}

TEST(Control, AWriterThatFailsIsReported) {
  Fixture f;
  auto started = f.control.start(std::nullopt);
  // The folder made next blocks the track's file. It can be put there after the start because that
  // file is not created until key 7 brings its first samples.
  ASSERT_TRUE(started);
  // The track file cannot be made where a folder of its name stands.
  std::filesystem::create_directories((*started)->folder() / "track-07-key-7.wav");
  // One whole block, 4 frames of 2 channels.
  std::vector<float> samples(8, 0.5f);
  ChannelBlock remote[] = {{7, 0, samples}};
  f.audio->feed->push_all(samples, (*started)->started(), remote);
  // The writer gives up on its own thread; the status then tells why.
  for (int i = 0; i < 5000 && !(*started)->failure(); ++i) std::this_thread::sleep_for(1ms);
  auto status = f.control.status();
  // A failed writer does not end the take: it counts as on until stop() is called.
  EXPECT_TRUE(status.on);
  ASSERT_TRUE(status.error);
  EXPECT_TRUE(status.error->starts_with("creating track-07-key-7.wav")) << *status.error;
  EXPECT_TRUE(status.error->ends_with("; recording stopped")) << *status.error;
  f.control.stop();
}

TEST(SlotFeed, HandsTakesToTheWorkersSlotAndNamesChannelsByThePlan) {
  auto link = std::make_shared<ovanti_mix::AudioLink>(48000, 2, [] { return std::uint64_t{0}; });
  // The end the audio worker reads; load() tells whether a feed is in the slot.
  auto worker_end = link->recorder().reader();
  TempDir dir;
  auto feed = std::make_shared<SlotFeed>();
  Control control(dir.path / "takes", stereo(), feed);
  control.with_remote_depth(250ms);

  // A take started before the worker ran reaches the slot when it attaches.
  ASSERT_TRUE(control.start("early"));
  EXPECT_FALSE(worker_end.load());
  EXPECT_FALSE(link->recording());
  feed->attach(link);
  ASSERT_TRUE(worker_end.load());
  EXPECT_TRUE(link->recording());
  // The depth set before the start came along, though the feed reached the slot later.
  EXPECT_EQ(worker_end.current()->depth_frames(), 12000u);
  control.stop();
  EXPECT_FALSE(worker_end.load());
  EXPECT_FALSE(link->recording());
  ASSERT_TRUE(control.start("later"));
  EXPECT_TRUE(worker_end.load());
  EXPECT_TRUE(link->recording());
  control.stop();

  // Track names come from the plan in force; a remote channel's peer is its
  // stream's name up to the last "/", and it wins over a local one of its key.
  ovanti_mix::MixPlan plan;
  auto input = [](ovanti_mix::MixSource source, std::int32_t slot, std::string label) {
    ovanti_mix::MixInput in;
    in.source = std::move(source);
    in.slot = slot;
    in.label = std::move(label);
    return in;
  };
  // Two inputs share slot 3, the local one first, so the remote one must win by its kind and not
  // by its place.
  plan.inputs.push_back(input(ovanti_mix::MixSource::tape("mic"), 3, "local·Mic"));
  plan.inputs.push_back(input(ovanti_mix::MixSource::remote("studio/b/1"), 3, "studio·Mic 1"));
  plan.inputs.push_back(input(ovanti_mix::MixSource::tape("drums"), 5, "local·Drums"));
  EXPECT_FALSE(link->mix_with(plan, true));
  using Named = std::pair<std::string, std::optional<std::string>>;
  const Names names = feed->names();
  // "studio/b/1" loses its last part, which leaves the peer "studio/b".
  EXPECT_EQ(names(3), (Named{"studio·Mic 1", "studio/b"}));
  EXPECT_EQ(names(5), (Named{"local·Drums", std::nullopt}));
  // A key the plan does not hold gets a made-up name, as does any key of a feed that was never
  // attached.
  EXPECT_EQ(names(9), (Named{"key-9", std::nullopt}));
  EXPECT_EQ(SlotFeed().names()(3), (Named{"key-3", std::nullopt}));
}

}  // namespace
}  // namespace zelmor::takes
