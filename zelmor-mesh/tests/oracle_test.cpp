// The handshake's signatures and token proof checked by an outside library
// (python3-cryptography), with the labels read from labels.hpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "zelmor-mesh/band.hpp"
#include "zelmor-mesh/trust.hpp"
#include "zelmor-mesh/tests/hex.hpp"

namespace zelmor_mesh::trust {
namespace {

using tests::hex;

// Takes two digits at a time, so "c3a9" gives the bytes 0xC3 and 0xA9; an odd last digit is left
// out and empty text gives no bytes. std::stoi throws if a pair does not start with a hex digit,
// which fails the test.
std::vector<std::uint8_t> unhex(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

// The oracle's lines, each split at its first space.
std::map<std::string, std::string> run_oracle(const std::vector<std::string>& args) {
  std::string command =
      "/usr/bin/python3 " ZELMOR_MESH_SOURCE "/tests/oracle.py " ZELMOR_MESH_SOURCE "/labels.hpp";
  // The arguments are joined unquoted and split again by the shell, so each must be non-empty and
  // free of spaces and shell characters. That is why callers pass hex and plain words.
  for (const std::string& arg : args) command += " " + arg;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::map<std::string, std::string> lines;
  // EXPECT_NE does not stop the run, so this keeps fgets off a null pipe; the caller's at() then
  // throws on the empty map.
  if (!pipe) return lines;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // "check ok" becomes check -> ok. A line without a space is all key with an empty value, and a
    // repeated key keeps its last value.
    const std::size_t space = line.find(' ');
    lines[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  // A verdict of "bad" must come as a line with exit status 0 too, since the refused run below
  // goes through this same check.
  EXPECT_EQ(::pclose(pipe), 0);
  return lines;
}

TEST(Oracle, AgreesOnSignaturesAndTokenProofs) {
  const HubKey dialling = HubKey::generate();
  std::vector<std::uint8_t> a, b;
  Hello::make(dialling, "Stage Left", "jam").encode(a);
  Hello::make(HubKey::generate(), "Stage Right", "").encode(b);
  Token token;
  crypto::random_bytes(token.bytes);
  // Side 0 signs as the dialling hub, over its own hello first and the other's second; the answer
  // further down is checked as side 1 with the hellos in that same order.
  const auto signature = prove(dialling, 0, a, b);
  const auto lines = run_oracle(
      {dialling.id().to_hex(), hex(a), hex(b), hex(signature), token.to_hex(), hex(token.prove(a, b))});
  EXPECT_EQ(lines.at("check"), "ok");
  EXPECT_EQ(lines.at("proof"), "ok");

  // A bent signature and another token are caught there too.
  auto bent = signature;
  bent[5] ^= 1;
  const auto refused = run_oracle(
      {dialling.id().to_hex(), hex(a), hex(b), hex(bent), token.to_hex(), hex(Token{}.prove(a, b))});
  EXPECT_EQ(refused.at("check"), "bad");
  EXPECT_EQ(refused.at("proof"), "bad");

  // The oracle's own hello, signed as the dialled hub, reads and checks here.
  const auto own = unhex(lines.at("hello"));
  Cursor source(own);
  std::vector<std::uint8_t> raw;
  const auto hello = Hello::read(source, raw);
  ASSERT_TRUE(hello) << hello.error().debug();
  EXPECT_EQ(hello->name, "Outside \xc3\xa9");
  // The bytes handed back must equal the whole input, because the signature check below runs over
  // them and not over the parsed fields.
  EXPECT_EQ(raw, own);
  const auto answer = unhex(lines.at("answer"));
  EXPECT_TRUE(check(hello->key, 1, a, raw, answer));
  // The same signature under the other side's number must fail, so one side's proof cannot stand
  // for the other's.
  EXPECT_FALSE(check(hello->key, 0, a, raw, answer));
}

TEST(Oracle, AgreesOnRosterProofs) {
  Token token;
  crypto::random_bytes(token.bytes);
  const PeerId sender = HubKey::generate().id();
  const PeerId recipient = HubKey::generate().id();
  // The space and the two-byte character test that the name is proved as raw bytes; it crosses the
  // command line as hex.
  const std::string name = sender.segment() + "/jam \xc3\xa9";
  const auto proof = band::roster_proof(token, name, sender, recipient);
  const auto name_hex = hex(crypto::bytes_of(name));
  EXPECT_EQ(run_oracle({"roster", token.to_hex(), name_hex, sender.to_hex(), recipient.to_hex()}).at("roster"),
            hex(proof));
  EXPECT_NE(run_oracle({"roster", token.to_hex(), name_hex, recipient.to_hex(), sender.to_hex()}).at("roster"),
            hex(proof))
      << "a proof holds for one direction only";
}

}  // namespace
}  // namespace zelmor_mesh::trust
