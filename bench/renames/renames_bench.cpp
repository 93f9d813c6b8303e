// One rename from call to answer, as a client's call makes it: a channel
// named by the inputs file, the running routing (15 mixes of the user's
// hearing it and 49 video mixes reading it, 64 mixes in all) and the running
// vibe, renamed back and forth. The files are written 500 ms after the last
// change, off this path; what is timed is the rename itself: the texts
// carried, the commit, its patch and the history entry.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "ovanti-zelmor/control_plane/plane/plane.hpp"
#include "ovanti-zelmor/setup/config/files.hpp"
#include "zelmor-api/local.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelmor::plane;

constexpr int kUserMixes = 15;
constexpr int kVideoMixes = 49;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct Folder {
  fs::path dir = fs::temp_directory_path() / ("renames-bench-" + std::to_string(::getpid()));
  Folder() {
    write(dir / "zelmor.toml",
          "[layers]\nrouting = \"live\"\n\n[[mix]]\nname = \"main\"\n[mix.gains]\nch0 = 0.5\n");
    std::string inputs = "format = 1\n\n[[input]]\nname = \"local\"\n";
    for (int i = 0; i < 8; ++i)
      inputs += "\n[[input.channel]]\nname = \"ch" + std::to_string(i) +
                "\"\nkind = \"audio\"\nsource = \"Interface in " + std::to_string(i + 1) + "\"\n";
    write(dir / "inputs" / "default.toml", inputs);
    std::string routing = "# the live routing\nformat = 1\n";
    for (int m = 0; m < kUserMixes; ++m)
      routing += "\n[[mix]]\nname = \"mix" + std::to_string(m) +
                 "\"\nin = [\"local·ch0\", \"local·ch1\"]\ngains = { \"local·ch0\" = 0.75 }\n";
    for (int m = 0; m < kVideoMixes; ++m)
      routing += "\n[[mix]]\nname = \"video" + std::to_string(m) +
                 "\"\nkind = \"video\"\ninputs = [{ name = \"cam\", channel = \"local·ch0\" }]\n";
    write(dir / "routing" / "live" / "routing.toml", routing);
    write(dir / "vibes" / "slow" / "vibe.toml",
          "format = 3\n\n[link]\ntempo = 97.5\n\n[[mix]]\nname = \"wall\"\nkind = \"video\"\ninputs = "
          "[\"local·ch0\"]\n");
  }
  ~Folder() { fs::remove_all(dir); }
};

template <class R>
void must_succeed(const R& result, const char* what) {
  if (result) return;
  std::fprintf(stderr, "%s refused: %s\n", what, result.error().message.c_str());
  std::exit(1);
}

std::unique_ptr<Store> store_in(const Folder& f) {
  const zelmor::config::ConfigFile file{f.dir / "zelmor.toml", std::nullopt,
                                        zelmor::config::Source::CommandLine};
  auto loaded = zelmor::config::files::load_blamed_with_log(file, std::nullopt);
  if (!loaded) {
    std::fprintf(stderr, "the bench's configuration does not read: %s\n",
                 loaded.error().error.to_string().c_str());
    std::exit(1);
  }
  zelmor::config::Config config = loaded->config;
  StoreInit init;
  init.setup.routing = zelmor::routing::start(config, f.dir / "routing");
  auto routing = std::move(init.setup.routing);
  init.sync = Sync::from_config(config);
  init.setup = Setup::from_config(config);
  init.setup.parts = loaded->parts;
  init.setup.routing = std::move(routing);
  init.setup.folder_paths.routing = f.dir / "routing";
  init.setup.folder_paths.vibes = f.dir / "vibes";
  if (auto vibe = zelmor::vibes::Library(f.dir / "vibes").read("slow")) init.setup.vibe = std::move(*vibe);
  init.config = file;
  return Store::make(std::move(init));
}

void BM_RenameAChannelNamedEverywhere(benchmark::State& state) {
  Folder f;
  Plane plane(std::make_shared<Exec>(store_in(f)));
  zelmor_api::LocalZelmorApi api(plane.caller(Author::gui));
  bool there = false;
  for (auto _ : state) {
    auto call = there ? api.rename_input({"chA", "ch0"}) : api.rename_input({"ch0", "chA"});
    there = !there;
    auto out = block_on(call);
    must_succeed(out, "rename_input");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenameAChannelNamedEverywhere)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
