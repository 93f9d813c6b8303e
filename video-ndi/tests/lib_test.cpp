#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "video-ndi/lib.hpp"
#include "video-ndi/tests/stand_in.hpp"

namespace zelmor_video_ndi {
namespace {

// Sets or clears the two runtime variables for one test.
struct RuntimeVars {
  // A null argument removes the variable, which is a different case from setting it to an empty
  // string.
  RuntimeVars(const char* v6, const char* v5) {
    v6 ? ::setenv("NDI_RUNTIME_DIR_V6", v6, 1) : ::unsetenv("NDI_RUNTIME_DIR_V6");
    v5 ? ::setenv("NDI_RUNTIME_DIR_V5", v5, 1) : ::unsetenv("NDI_RUNTIME_DIR_V5");
  }
  // Unsets both variables whatever they were before, so a later scope starts without them, even
  // when an assertion left the test early.
  ~RuntimeVars() {
    ::unsetenv("NDI_RUNTIME_DIR_V6");
    ::unsetenv("NDI_RUNTIME_DIR_V5");
  }
};

// Pins the whole order: the setting, then the V6 directory, then the V5 directory, then the fixed
// places, with libndi.so.6 ahead of libndi.so.5 in each directory. A case lists just the part
// before the fixed places.
TEST(NdiRuntimeSearch, CandidatesComeInTheirOrder) {
  struct Case {
    const char* lib;
    const char* v6;
    const char* v5;
    std::vector<std::string> first;
  };
  // The setting is taken as a path as it stands, so "/x" gets no file name added. A variable's
  // directory may end in a slash: "/v5/" still gives "/v5/libndi.so.6".
  const Case cases[] = {
      {"", nullptr, nullptr, {}},
      {"/x/libndi.so", nullptr, nullptr, {"/x/libndi.so"}},
      // A variable names a directory, even when it ends in a file's name.
      {"",
       "/v6/libndi.so.6",
       "/v5",
       {"/v6/libndi.so.6/libndi.so.6", "/v6/libndi.so.6/libndi.so.5", "/v5/libndi.so.6", "/v5/libndi.so.5"}},
      {"/x", nullptr, "/v5/", {"/x", "/v5/libndi.so.6", "/v5/libndi.so.5"}},
  };
  const char* home = std::getenv("HOME");
  ::setenv("HOME", "/home/ana", 1);
  // The last two entries are built from HOME, which is why the test sets it to a known folder.
  const std::vector<std::string> places{"/usr/lib/libndi.so.6",
                                        "/usr/lib/libndi.so.5",
                                        "/usr/local/lib/libndi.so.6",
                                        "/usr/local/lib/libndi.so.5",
                                        "/usr/lib/x86_64-linux-gnu/libndi.so.6",
                                        "/usr/lib/x86_64-linux-gnu/libndi.so.5",
                                        "/home/ana/NDI SDK for Linux/lib/x86_64-linux-gnu/libndi.so.6",
                                        "/home/ana/NDI SDK for Linux/lib/x86_64-linux-gnu/libndi.so.5"};
  for (const Case& c : cases) {
    // Lives for one pass of the loop, so a case never sees the variables of the one before.
    RuntimeVars vars(c.v6, c.v5);
    std::vector<std::string> want = c.first;
    want.insert(want.end(), places.begin(), places.end());
    EXPECT_EQ(candidates(c.lib), want) << c.lib;
  }
  // Without a home folder the SDK's folder is not guessed at.
  ::unsetenv("HOME");
  // Eight fixed places less the two under HOME leaves 6. The variables are unset here, since the
  // last case's guard has ended.
  EXPECT_EQ(candidates("").size(), 6u);
  home ? ::setenv("HOME", home, 1) : ::unsetenv("HOME");
}

TEST(NdiRuntimeSearch, AFileIsFoundAsSoonAsItIsThereAndAMissingSettingIsPassedOver) {
  ndi_test::Registry tmp;
  // Names a directory that does not exist yet. setenv copies the text, so the temporary path may
  // go away after this line.
  RuntimeVars vars((tmp.dir() / "v6").c_str(), nullptr);
  const std::string absent = (tmp.dir() / "nothing.so").string();
  Search before = find_runtime(absent);
  EXPECT_FALSE(before.found);
  // Stops the test here if the list is short, because the next lines index into it.
  ASSERT_GE(before.looked.size(), 3u);
  EXPECT_EQ(before.looked[0], absent);
  EXPECT_EQ(before.looked[1], (tmp.dir() / "v6" / "libndi.so.6").string());

  std::filesystem::create_directories(tmp.dir() / "v6");
  // One byte of text is enough: the search asks whether a file is there, not whether it loads.
  // With no libndi.so.6 beside it, the .so.5 name is the answer.
  std::ofstream(tmp.dir() / "v6" / "libndi.so.5") << "x";
  // The same question asked again must see the new file, so a search result may not be remembered
  // between calls.
  Search after = find_runtime(absent);
  EXPECT_EQ(after.found, (tmp.dir() / "v6" / "libndi.so.5").string());
}

// Takes the failures one by one, in blocks that undo their own settings: nothing found, a file
// that will not load, a missing function, and a failed initialize. A good load at the end shows
// that earlier failures do not stick.
TEST(NdiRuntimeLoad, EveryFailureSaysWhatWentWrong) {
  ndi_test::Registry tmp;
  {
    RuntimeVars vars(nullptr, nullptr);
    const std::string absent = (tmp.dir() / "none.so").string();
    auto loaded = Lib::load(absent);
    ASSERT_FALSE(loaded);
    // Compared by its beginning, since the rest of the list varies with HOME.
    std::string text = loaded.error().to_string();
    EXPECT_TRUE(
        text.starts_with("the NDI runtime (libndi.so.6 or libndi.so.5) is not installed — get NDI Tools or the "
                         "NDI SDK from https://ndi.video/tools/, or set [ndi] lib; looked in " +
                         absent + ", /usr/lib/libndi.so.6, /usr/lib/libndi.so.5, /usr/local/lib/libndi.so.6"))
        << text;
  }
  {
    // A file that is found but does not load ends the search: the runtime
    // in the variable's directory is not tried.
    const std::string junk = (tmp.dir() / "junk.so").string();
    std::ofstream(junk) << "not a library";
    std::filesystem::create_directories(tmp.dir() / "v6");
    // A copy that does load, so falling through to it would make the load of the junk file succeed
    // and the test fail.
    std::filesystem::copy_file(ZELMOR_NDI_STAND_IN, tmp.dir() / "v6" / "libndi.so.6");
    RuntimeVars vars((tmp.dir() / "v6").c_str(), nullptr);
    auto loaded = Lib::load(junk);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().to_string().starts_with("loading " + junk + ": "))
        << loaded.error().to_string();
    // The same directory works once no setting stands in front of it, so the failure above came
    // from the junk file alone.
    auto from_dir = Lib::load("");
    ASSERT_TRUE(from_dir) << from_dir.error().to_string();
    EXPECT_EQ((*from_dir)->path(), (tmp.dir() / "v6" / "libndi.so.6").string());
  }
  {
    // This library opens but lacks a function, and the error must name both the function and the
    // file.
    auto loaded = Lib::load(ZELMOR_NDI_STAND_IN_INCOMPLETE);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().to_string().starts_with("NDIlib_recv_capture_v2 in " +
                                                       std::string(ZELMOR_NDI_STAND_IN_INCOMPLETE) + ": "))
        << loaded.error().to_string();
  }
  {
    ::setenv("ZELMOR_NDI_STAND_IN_INIT", "0", 1);
    // The variable is cleared before the assertions, as a failed ASSERT returns at once and would
    // leave it set for later loads.
    auto loaded = Lib::load(ZELMOR_NDI_STAND_IN);
    ::unsetenv("ZELMOR_NDI_STAND_IN_INIT");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().to_string(), "NDIlib_initialize failed (unsupported CPU?)");
  }
  auto good = Lib::load(ZELMOR_NDI_STAND_IN);
  ASSERT_TRUE(good) << good.error().to_string();
  EXPECT_NE((*good)->fn().send_get_no_connections, nullptr);
}

TEST(NdiRuntimeLoad, TheMissingSentenceNamesTheDownloadPage) {
  EXPECT_EQ(missing_words(),
            "NDI needs the free NDI runtime, which isn't installed on this computer: get NDI Tools from "
            "https://ndi.video/tools/, then check again");
}

}  // namespace
}  // namespace zelmor_video_ndi
