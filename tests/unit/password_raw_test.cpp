// Raw tags against the published Argon2 test vectors, through the same gated
// allocation path as Hash and Verify.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "password/argon2_raw.h"

namespace password::internal {
namespace {

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

struct VectorCase {
  const char* name;
  Variant variant;
  const char* tag_hex;
};

void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.name; }

class Rfc9106Test : public ::testing::TestWithParam<VectorCase> {};

// RFC 9106 sections 5.2 and 5.3: password 32 x 0x01, salt 16 x 0x02, secret
// 8 x 0x03, associated data 12 x 0x04, t=3, m=32 KiB, p=4, 32-byte tag.
TEST_P(Rfc9106Test, MatchesPublishedTag) {
  const std::string password(32, '\x01');
  const std::vector<std::uint8_t> salt(16, 0x02);
  const std::vector<std::uint8_t> secret(8, 0x03);
  const std::vector<std::uint8_t> ad(12, 0x04);
  const RawParams params{.variant = GetParam().variant,
                         .version = kVersion13,
                         .memory_kib = 32,
                         .passes = 3,
                         .lanes = 4};
  RawResult result = ComputeTag(params, password, salt, 32, secret, ad);
  ASSERT_FALSE(result.error) << result.error.text();
  EXPECT_EQ(Hex(result.value), GetParam().tag_hex);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Rfc9106Test,
    ::testing::Values(
        VectorCase{"Argon2i", Variant::kArgon2i,
                   "c814d9d1dc7f37aa13f0d77f2494bda1c8de6b016dd388d29952a4c467"
                   "2b6ce8"},
        VectorCase{"Argon2id", Variant::kArgon2id,
                   "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b"
                   "01e659"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ComputeTagTest, RefusesMemoryBeyondOneWorkBuffer) {
  const std::vector<std::uint8_t> salt(16, 0x02);
  const RawParams params{.variant = Variant::kArgon2id,
                         .version = kVersion13,
                         .memory_kib = 65536 * 2,
                         .passes = 1,
                         .lanes = 1};
  RawResult result = ComputeTag(params, "pw", salt, 32);
  EXPECT_TRUE(result.error);
  EXPECT_NE(result.error.text(), "decoding failed");
  EXPECT_TRUE(result.value.empty());
}

TEST(ComputeTagTest, MapsParameterRejectionsToDecodingFailed) {
  const std::vector<std::uint8_t> short_salt(4, 0x02);
  const RawParams params{.variant = Variant::kArgon2id,
                         .version = kVersion13,
                         .memory_kib = 64,
                         .passes = 1,
                         .lanes = 1};
  EXPECT_EQ(ComputeTag(params, "pw", short_salt, 32).error.text(), "decoding failed");
}

}  // namespace
}  // namespace password::internal
