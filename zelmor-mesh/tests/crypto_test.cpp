/*
 * Checks signing, point validation, hashing, comparison and random bytes, against published test
 * vectors where there are some. Expected values are written in hex; unhex() turns them into bytes
 * and hex() turns results back for comparison. Refusals stand beside successes, so a check that
 * said no to everything would fail too.
 */
#include "zelmor-mesh/crypto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zelmor-mesh/lib.hpp"
#include "zelmor-mesh/tests/hex.hpp"

namespace zelmor_mesh::crypto {
namespace {

// Takes two digits at a time and drops an odd last one; a pair that does not start with a hex
// digit makes std::stoi throw.
std::vector<std::uint8_t> unhex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

using tests::hex;

// RFC 8032, section 7.1, TEST 1: the empty message.
TEST(Crypto, SignsAndChecksRfc8032TestOne) {
  Seed seed{};
  const auto seed_bytes = unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  // The constant must decode to no more than the seed's 32 bytes, or the copy writes past its end.
  std::copy(seed_bytes.begin(), seed_bytes.end(), seed.begin());
  const HubKey key = HubKey::from_seed(seed);
  EXPECT_EQ(key.id().to_hex(), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const Signature signature = key.sign({});
  EXPECT_EQ(hex(signature),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
            "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(verify(key.id().bytes, {}, signature));
  // One flipped bit, another message, or a signature of 63 bytes instead of 64 must make the check
  // fail.
  Signature bent = signature;
  bent[0] ^= 1;
  EXPECT_FALSE(verify(key.id().bytes, {}, bent));
  EXPECT_FALSE(verify(key.id().bytes, std::vector<std::uint8_t>{0}, signature));
  EXPECT_FALSE(verify(key.id().bytes, {}, std::span(signature).first(63)));
}

TEST(Crypto, KnowsPointsFromOtherKeys) {
  EXPECT_TRUE(is_valid_point(HubKey::generate().id().bytes));
  // y = 2 has no x on the curve; all zeros is a point of small order.
  PublicKey off{};
  // Ed25519 stores y with its lowest byte first, so this is y = 2.
  off[0] = 2;
  EXPECT_FALSE(is_valid_point(off));
  EXPECT_FALSE(is_valid_point(PublicKey{}));
  EXPECT_FALSE(verify(off, {}, Signature{}));
}

TEST(Crypto, HashesPartsJoined) {
  // FIPS 180-4's "abc", in two parts.
  EXPECT_EQ(hex(sha256({bytes_of("a"), bytes_of("bc")})),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, ComparesWholeStrings) {
  EXPECT_TRUE(equal_constant_time(bytes_of("abc"), bytes_of("abc")));
  EXPECT_FALSE(equal_constant_time(bytes_of("abc"), bytes_of("abd")));
  // Unequal lengths give false even when one string is the start of the other.
  EXPECT_FALSE(equal_constant_time(bytes_of("abc"), bytes_of("ab")));
}

TEST(Crypto, RandomBytesDiffer) {
  // Two random draws of 32 bytes agree with a chance of 1 in 2^256, so this does not fail by luck.
  std::array<std::uint8_t, 32> a{}, b{};
  random_bytes(a);
  random_bytes(b);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zelmor_mesh::crypto
