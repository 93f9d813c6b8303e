// Every corpus file renders back byte for byte, and reads as toml++ reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ovanti-toml/data.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-toml/tests/peer.hpp"

namespace ovanti_toml {
namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::filesystem::path> corpus() {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator("tests/corpus"))
    if (e.path().extension() == ".toml") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Corpus, RendersBackByteForByteAndAgreesWithPeer) {
  const auto files = corpus();
  ASSERT_GE(files.size(), 5u);
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    const std::string text = slurp(path);
    auto doc = Document::parse(text);
    ASSERT_TRUE(doc) << doc.error().to_string();
    EXPECT_EQ(doc->render(), text);

    auto ours = data::of(doc->root);
    auto peer = testing::peer_read(text);
    ASSERT_TRUE(peer) << peer.error().to_string();
    EXPECT_TRUE(ours == *peer);
  }
}

TEST(Corpus, CrlfFileKeepsItsLineEnds) {
  const std::string text = slurp("tests/corpus/outputs_crlf.toml");
  auto doc = Document::parse(text);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->newline, "\r\n");
  // multi-line strings read their line ends as line feeds
  const auto* rows = doc->root.get("video");
  ASSERT_TRUE(rows && rows->array_of_tables());
  EXPECT_EQ(rows->array_of_tables()->rows[0].get("lines")->value()->string, "first\nsecond\n");
  // a key made in memory ends its line as the file does
  doc->root.insert("added", Value(true));
  EXPECT_NE(doc->render().find("added = true\r\n"), std::string::npos);
}

}  // namespace
}  // namespace ovanti_toml
