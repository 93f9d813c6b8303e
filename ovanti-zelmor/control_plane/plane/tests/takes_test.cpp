/*
 * Drives recording and the take library through the local API and checks the answers against the
 * files on disk. Each test puts a store behind a plane and calls it as the gui author, waiting for
 * every answer in place. The recorder works in a temporary folder named after the process, which
 * the tests remove again. Hubs made without a recorder show the refusals a caller gets then.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/plane.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/takes/record/control.hpp"
#include "zelmor-api/local.hpp"

namespace zelmor::plane::takes_test {
namespace {

namespace fs = std::filesystem;

// One take from start to stop. The second start in the middle must be refused without touching the
// running take, so the status and the stop that follow are checked for an empty error.
TEST(RecordOps, StartStopAndStatusThroughTheApi) {
  const fs::path dir = fs::temp_directory_path() / ("ops-takes-" + std::to_string(::getpid()));
  takes::Meta templ;
  templ.sample_rate = 48000;
  templ.channels = 2;
  templ.packet_frames = 256;
  StoreInit init;
  init.recorder = std::make_shared<takes::Control>(dir, templ, nullptr);
  Plane plane(std::make_shared<Exec>(Store::make(std::move(init))));
  zelmor_api::LocalZelmorApi api(plane.caller(Author::gui));

  auto start = api.record_start(zelmor_api::ZelmorApiRecordStartParams{"Late set", std::nullopt});
  auto started = block_on(start);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_TRUE(started->on);
  ASSERT_TRUE(started->take);
  // Only the end of the name is compared, because the part before it differs from run to run. The
  // given label "Late set" ends up as "Late-set", with the space turned into a hyphen.
  EXPECT_TRUE(started->take->ends_with("-Late-set")) << *started->take;

  auto again = api.record_start(zelmor_api::ZelmorApiRecordStartParams{});
  auto refused = block_on(again);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "recording not started: already recording");

  auto status = api.record_status({});
  auto during = block_on(status);
  ASSERT_TRUE(during);
  EXPECT_TRUE(during->on);
  EXPECT_EQ(during->error, std::nullopt);  // the refusal answered the call, the take records on

  auto stop = api.record_stop({});
  auto stopped = block_on(stop);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->on);
  EXPECT_EQ(stopped->error, std::nullopt);
  EXPECT_EQ(stopped->take, started->take);
  EXPECT_TRUE(fs::exists(dir / *started->take / "take.toml"));
  fs::remove_all(dir);
}

TEST(RecordOps, AHubWithoutARecorderSaysSo) {
  Plane plane(std::make_shared<Exec>(Store::make(StoreInit{})));
  zelmor_api::LocalZelmorApi api(plane.caller(Author::gui));
  auto start = api.record_start({});
  auto refused = block_on(start);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "this hub has no recorder");
  auto stop = api.record_stop({});
  auto no = block_on(stop);
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error().message, "this hub has no recorder");
}

// The answer of a call made in place.
template <class T>
auto answer(ApiFuture<T> future) {
  // Holds the future as a named parameter while it is waited for, so a test can pass the API call
  // itself and needs no variable for it.
  return block_on(future);
}

// A hub whose recorder keeps its takes in a folder of two finished takes.
struct TakesHub {
  fs::path root = fs::temp_directory_path() / ("ops-library-" + std::to_string(::getpid()));
  // The takes lie some levels below the root because deleted ones are moved to a `.trash` folder
  // beside this directory; removing the root at the end clears both.
  fs::path dir = root / "ovanti.audio" / "zelmor" / "takes";
  std::shared_ptr<takes::Control> recorder;
  std::unique_ptr<Plane> plane;
  std::unique_ptr<zelmor_api::LocalZelmorApi> api;
  TakesHub() {
    // Both takes are on disk before the recorder is made. The key `future` stands for one the
    // program does not know, and a rename must leave it in the file.
    for (const char* name : {"2024-04-01T09-00-00-b", "2024-05-01T10-00-00-a"}) {
      fs::create_directories(dir / name);
      std::ofstream(dir / name / "take.toml") << "events = 3\nfuture = \"kept\"\n";
    }
    takes::Meta templ;
    templ.sample_rate = 48000;
    templ.channels = 2;
    StoreInit init;
    // Kept beside the store's own share, so that a test can start and stop a take directly on the
    // recorder.
    recorder = std::make_shared<takes::Control>(dir, templ, nullptr);
    init.recorder = recorder;
    plane = std::make_unique<Plane>(std::make_shared<Exec>(Store::make(std::move(init))));
    api = std::make_unique<zelmor_api::LocalZelmorApi>(plane->caller(Author::gui));
  }
  ~TakesHub() { fs::remove_all(root); }
  zelmor_api::state::HubState state() { return *answer(api->get_state({})); }
};

TEST(TakeLibraryOps, ListRenameAndDelete) {
  TakesHub hub;
  auto listed = answer(hub.api->list_takes({}));
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->dir, hub.dir.string());
  ASSERT_EQ(listed->takes.size(), 2u);
  EXPECT_EQ(listed->takes[0].name, "2024-04-01T09-00-00-b");
  EXPECT_EQ(listed->takes[1].events, 3u);
  EXPECT_EQ(hub.state().take_list, listed->takes);

  // The spaces around the new name are cut, so the state shows "Opening". The folder keeps its
  // dated name; the new one is a separate custom name on the same row.
  auto renamed = answer(hub.api->rename_take({"2024-05-01T10-00-00-a", "  Opening  "}));
  ASSERT_TRUE(renamed) << renamed.error().message;
  std::ifstream in(hub.dir / "2024-05-01T10-00-00-a" / "take.toml");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("future = \"kept\""), std::string::npos) << text;
  EXPECT_EQ(hub.state().take_list.at(1).custom_name, "Opening");

  auto deleted = answer(hub.api->delete_take({"2024-04-01T09-00-00-b"}));
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_FALSE(fs::exists(hub.dir / "2024-04-01T09-00-00-b"));
  const fs::path trash = hub.dir.parent_path() / ".trash";
  ASSERT_TRUE(fs::is_directory(trash));
  // One delete has been made, so the trash holds a single entry and the first one the iterator
  // gives is the folder that received the take.
  const fs::path stamp = fs::directory_iterator(trash)->path();
  EXPECT_TRUE(fs::exists(stamp / "2024-04-01T09-00-00-b" / "take.toml"));
  const auto rows = hub.state().take_list;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "2024-05-01T10-00-00-a");
}

TEST(TakeLibraryOps, Refusals) {
  TakesHub hub;
  auto started = hub.recorder->start("live");
  ASSERT_TRUE(started);
  // The recorder makes the full name from the label, so it is asked for here and not written out
  // in the cases.
  const std::string live = *hub.recorder->status().take;
  struct Case {
    std::string name;
    std::string message;
  };
  // A name that would lead out of the takes folder gets the same answer as one that does not
  // exist, while the take being recorded has a message of its own.
  const Case cases[] = {
      {"nothing", "no take \"nothing\" (list_takes names them)"},
      {"../ovanti.audio", "no take \"../ovanti.audio\" (list_takes names them)"},
      {live, "take \"" + live + "\" is still recording"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto renamed = answer(hub.api->rename_take({c.name, "x"}));
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().kind, ovanti_api::ApiErrorKind::invalid_params);
    EXPECT_EQ(renamed.error().message, c.message);
    auto deleted = answer(hub.api->delete_take({c.name}));
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().message, c.message);
  }
  // The take is stopped before its file is looked for; finding it shows that the refused delete
  // left it in place.
  hub.recorder->stop();
  EXPECT_TRUE(fs::exists(hub.dir / live / "take.toml"));

  Plane bare(std::make_shared<Exec>(Store::make(StoreInit{})));
  zelmor_api::LocalZelmorApi api(bare.caller(Author::gui));
  auto none = answer(api.list_takes({}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "this hub has no takes directory");
}

}  // namespace
}  // namespace zelmor::plane::takes_test
