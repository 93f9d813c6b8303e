// Files that are no whole shared object for this machine are refused in
// words before the loader maps them; a file cut short would otherwise fault
// the process when the loader touches its missing pages.
#include <gtest/gtest.h>

#include <elf.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "halvo-host/clap/instance.hpp"
#include "halvo-host/clap/probe.hpp"
#include "halvo-host/loadable.hpp"
#include "halvo-host/tests/support.hpp"
#include "halvo-host/tests/vst3_support.hpp"
#include "halvo-host/vst3/instance.hpp"
#include "halvo-host/vst3/probe.hpp"

// Named, not anonymous: the tests are compiled several files to a unit.
namespace loadable_test {

namespace fs = std::filesystem;
using namespace halvo_host;
using halvo_test::fixture;

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The whole fixture with one header field changed.
template <typename T>
std::string patched(std::string bytes, std::size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
  return bytes;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The refusal's text, or empty for a file the loader may be given.
std::string refusal_of(const std::expected<void, std::string>& checked) {
  return checked ? std::string() : checked.error();
}

std::string error_of_text(const auto& result) {
  return result ? std::string("(no error)") : result.error().message();
}

struct Folder {
  fs::path path = fs::temp_directory_path() / ("halvo-loadable-" + std::to_string(::getpid()));
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
};

TEST(Loadable, RefusesWhatIsNoWholeSharedObjectForThisMachine) {
  Folder dir;
  const std::string whole = bytes_of(fixture("gain"));
  ASSERT_GT(whole.size(), 4096u);
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;  // empty: loadable
  };
  const Case cases[] = {
      {"whole.clap", whole, ""},
      {"empty.clap", "", "the file is empty"},
      {"text.clap", "#!/bin/sh\necho not a plug-in\n", "it is not an ELF shared object"},
      {"header.clap", whole.substr(0, 40), "it is cut short: 40 bytes, less than its ELF header"},
      {"headers-only.clap", whole.substr(0, sizeof(Elf64_Ehdr)),
       "it is cut short: 64 bytes, less than its program headers need"},
      {"cut.clap", whole.substr(0, 4096), ""},
      {"32-bit.clap", patched<unsigned char>(whole, EI_CLASS, ELFCLASS32), "it is built for 32-bit machines"},
      {"big-endian.clap", patched<unsigned char>(whole, EI_DATA, ELFDATA2MSB),
       "its byte order is not this machine's"},
      {"arm.clap", patched<std::uint16_t>(whole, offsetof(Elf64_Ehdr, e_machine), EM_AARCH64),
       "it is built for 64-bit ARM, this machine is x86-64"},
      {"program.clap", patched<std::uint16_t>(whole, offsetof(Elf64_Ehdr, e_type), ET_EXEC),
       "it is a program, not a shared object"},
  };
  for (const auto& c : cases) {
    const fs::path path = dir.path / c.name;
    write(path, c.bytes);
    const auto checked = loadable::check(path);
    if (std::string(c.name) == "cut.clap") {
      // Cut a page in, inside its loaded segments: the size it needs is said.
      ASSERT_FALSE(checked);
      EXPECT_TRUE(checked.error().starts_with("not a plug-in this machine can load: " + path.string() +
                                              ": it is cut short: 4096 bytes of the "))
          << checked.error();
    } else if (*c.reason == '\0') {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error();
    } else {
      EXPECT_EQ(refusal_of(checked), "not a plug-in this machine can load: " + path.string() + ": " + c.reason)
          << c.name;
    }
  }
  // A folder is no file; a bare name and a file that cannot be opened are
  // the loader's to find and to report.
  EXPECT_EQ(refusal_of(loadable::check(dir.path)),
            "not a plug-in this machine can load: " + dir.path.string() + ": it is a folder, not a file");
  EXPECT_TRUE(loadable::check("libm.so.6"));
  EXPECT_TRUE(loadable::check(dir.path / "missing.clap"));
}

TEST(Loadable, ProbesAndLoadsOfACutFileAreRefusedNamingItOnce) {
  Folder dir;
  const fs::path clap = dir.path / "cut.clap";
  write(clap, bytes_of(fixture("gain")).substr(0, 4096));
  // A bundle whose library alone is cut short.
  const fs::path bundle = dir.path / "cut.vst3";
  const fs::path library = bundle / "Contents" / "x86_64-linux" / "cut.so";
  write(library, bytes_of(halvo_test::vst3_library()).substr(0, 4096));

  for (const auto& [path, text] :
       {std::pair{clap, error_of_text(clap::probe::probe(clap))},
        {clap, error_of_text(clap::instance::ClapPluginInstance::load(clap, "x"))},
        {library, error_of_text(vst3::probe::probe(bundle))},
        {library, error_of_text(vst3::instance::Vst3PluginInstance::load(bundle, std::string(32, '0')))}}) {
    EXPECT_TRUE(text.starts_with("failed to load plugin: not a plug-in this machine can load: " + path.string() +
                                 ": it is cut short: 4096 bytes"))
        << text;
    EXPECT_EQ(occurrences(text, dir.path.string()), 1u) << text;
  }
  // The loader's own refusals name the file once too.
  const auto missing = clap::probe::probe(dir.path / "missing.clap");
  ASSERT_FALSE(missing);
  EXPECT_EQ(occurrences(missing.error().message(), (dir.path / "missing.clap").string()), 1u)
      << missing.error().message();
}

}  // namespace loadable_test
