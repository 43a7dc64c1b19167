// The encoded hash string's pieces: base64 without padding and the fields.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "password/phc_string.h"

namespace password::internal {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// RFC 4648 section 10 vectors, padding removed.
TEST(Base64Test, KnownVectorsBothWays) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(Base64Encode(Bytes(plain)), encoded) << plain;
    EXPECT_EQ(Base64Decode(encoded), std::optional(Bytes(plain))) << encoded;
  }
}

TEST(Base64Test, RejectsWhatNoEncoderWrites) {
  using namespace std::string_view_literals;
  for (std::string_view bad : {"Zg=="sv, "Zm9v="sv, "Z"sv, "Zm9vY"sv, "Zh"sv, "Zm9"sv, "Zm-v"sv,
                               "Zm_v"sv, "Zm9v\n"sv, " Zm9v"sv, "Zm\0v"sv}) {
    EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
  }
}

TEST(PhcStringTest, DecodesEveryField) {
  PhcDecodeResult decoded =
      DecodePhc("$argon2i$v=19$m=4096,t=2,p=3$c29tZXNhbHRzb21lc2FsdA$Zm9vYmFy");
  ASSERT_FALSE(decoded.error) << decoded.error.text();
  const RawParams& p = decoded.value.params;
  EXPECT_EQ(p.variant, Variant::kArgon2i);
  EXPECT_EQ(p.version, 0x13u);
  EXPECT_EQ(p.memory_kib, 4096u);
  EXPECT_EQ(p.passes, 2u);
  EXPECT_EQ(p.lanes, 3u);
  EXPECT_EQ(decoded.value.salt, Bytes("somesaltsomesalt"));
  EXPECT_EQ(decoded.value.tag, Bytes("foobar"));
}

TEST(PhcStringTest, MissingVersionMeansSixteen) {
  PhcDecodeResult decoded = DecodePhc("$argon2id$m=4096,t=2,p=3$c29tZXNhbHRzb21lc2FsdA$Zm9vYmFy");
  ASSERT_FALSE(decoded.error) << decoded.error.text();
  EXPECT_EQ(decoded.value.params.variant, Variant::kArgon2id);
  EXPECT_EQ(decoded.value.params.version, 0x10u);
}

TEST(PhcStringTest, EncodeThenDecodeGivesTheSameFields) {
  PhcFields fields;
  fields.params = {
      .variant = Variant::kArgon2id, .version = 0x13, .memory_kib = 65536, .passes = 3, .lanes = 4};
  fields.salt = std::vector<std::uint8_t>(16, 0xa5);
  fields.tag = std::vector<std::uint8_t>(32, 0x00);
  const std::string encoded = EncodePhc(fields);
  EXPECT_EQ(encoded,
            "$argon2id$v=19$m=65536,t=3,p=4$paWlpaWlpaWlpaWlpaWlpQ$"
            "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  PhcDecodeResult decoded = DecodePhc(encoded);
  ASSERT_FALSE(decoded.error) << decoded.error.text();
  EXPECT_EQ(decoded.value.salt, fields.salt);
  EXPECT_EQ(decoded.value.tag, fields.tag);
  EXPECT_EQ(EncodePhc(decoded.value), encoded);
}

}  // namespace
}  // namespace password::internal
