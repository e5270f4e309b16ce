/*
 * Tests for crypto: SHA-256 against fixed known digests, base64 both ways across every padding
 * length with refusal of bad input, UUID shape and uniqueness, and the fallback when random bytes
 * fail.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <vector>

namespace corvane::base {
namespace {

TEST(Crypto, Sha256KnownVectors) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, Base64RoundTripsAndRefusesJunk) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {std::string("\0\xff\x10", 3), "AP8Q"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    EXPECT_EQ(Base64Decode(encoded), plain);
  }
  // A space inside the text and a single leftover character must both be refused.
  EXPECT_EQ(Base64Decode("Zm9v YQ=="), std::nullopt);
  EXPECT_EQ(Base64Decode("Z"), std::nullopt);
}

TEST(Crypto, UuidsAreVersion4AndDistinct) {
  // The 4 and the [89ab] pin the version and variant bits NewUuid sets.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = NewUuid();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Crypto, AFailingRandomSourceIsAnErrorAndIdsFallBackToIncreasingTimes) {
  // The system's source does not fail here, so a stand-in does.
  SetRandomSourceForTesting([](char*, std::size_t) { return false; });
  auto bytes = SecureRandomBytes(32);
  std::vector<std::string> ids;
  for (int i = 0; i < 50; ++i) ids.push_back(NewUuid());
  // The system source is restored before any ASSERT can return early, so a failed check here
  // cannot leave later tests with a source that always fails.
  SetRandomSourceForTesting(nullptr);

  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message, kRandomSourceMessage);
  // Current Unix time in nanoseconds has 19 decimal digits.
  const std::regex decimal("^[0-9]{19}$");
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_TRUE(std::regex_match(ids[i], decimal)) << ids[i];
    if (i > 0) {
      EXPECT_GT(std::stoll(ids[i]), std::stoll(ids[i - 1]));
    }
  }
  auto restored = SecureRandomBytes(32);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->size(), 32u);
}

}  // namespace
}  // namespace corvane::base
