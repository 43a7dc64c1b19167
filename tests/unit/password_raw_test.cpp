// Raw tags against the published Argon2 test vectors and against Debian's
// libargon2, through the same gate as Hash and Verify, for every build of the
// hash core that this CPU runs.
#include <cstdint>
#include <ostream>
#include <random>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <argon2.h>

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

// Every case runs on every build of the hash core this CPU can run, with
// one lane per thread (a hash alone) and with two lanes per thread taking
// turns (a busy gate).
struct Core {
  std::string backend;
  std::uint32_t lanes_per_thread;
};

std::vector<Core> Cores() {
  std::vector<Core> cores;
  for (const std::string& name : UsableBackends()) {
    cores.push_back({name, 1});
    cores.push_back({name, 2});
  }
  return cores;
}

std::string CoreName(const Core& core) {
  return core.backend + (core.lanes_per_thread == 1 ? "_OneLanePerThread" : "_TwoLanesPerThread");
}

void PrintTo(const Core& core, std::ostream* os) { *os << CoreName(core); }

class CoreScope {
 public:
  explicit CoreScope(const Core& core) : previous_(CurrentBackend()) {
    ok_ = UseBackend(core.backend);
    ForceLanesPerThread(core.lanes_per_thread);
  }
  ~CoreScope() {
    ForceLanesPerThread(0);
    (void)UseBackend(previous_);
  }
  bool ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
};

class Rfc9106Test : public ::testing::TestWithParam<std::tuple<VectorCase, Core>> {};

// RFC 9106 sections 5.2 and 5.3: password 32 x 0x01, salt 16 x 0x02, secret
// 8 x 0x03, associated data 12 x 0x04, t=3, m=32 KiB, p=4, 32-byte tag.
TEST_P(Rfc9106Test, MatchesPublishedTag) {
  const auto& [vector, core] = GetParam();
  CoreScope scope(core);
  ASSERT_TRUE(scope.ok()) << core.backend;
  const std::string password(32, '\x01');
  const std::vector<std::uint8_t> salt(16, 0x02);
  const std::vector<std::uint8_t> secret(8, 0x03);
  const std::vector<std::uint8_t> ad(12, 0x04);
  const RawParams params{
      .variant = vector.variant, .version = kVersion13, .memory_kib = 32, .passes = 3, .lanes = 4};
  RawResult result = ComputeTag(params, password, salt, 32, secret, ad);
  ASSERT_FALSE(result.error) << result.error.text();
  EXPECT_EQ(Hex(result.value), vector.tag_hex);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Rfc9106Test,
    ::testing::Combine(
        ::testing::Values(VectorCase{"Argon2i", Variant::kArgon2i,
                                     "c814d9d1dc7f37aa13f0d77f2494bda1c8de6b016dd388d29952a4"
                                     "c4672b6ce8"},
                          VectorCase{"Argon2id", Variant::kArgon2id,
                                     "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520"
                                     "e96b01e659"}),
        ::testing::ValuesIn(Cores())),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + CoreName(std::get<1>(info.param));
    });

// Debian's libargon2 (the portable build of the same reference code) as the
// peer: random inputs over both variants, both versions, odd memory sizes and
// 1 to 8 lanes, from a fixed seed so that a failure can be replayed.
class PeerTableTest : public ::testing::TestWithParam<Core> {};

TEST_P(PeerTableTest, SameTagsAsDebiansLibrary) {
  CoreScope scope(GetParam());
  ASSERT_TRUE(scope.ok()) << GetParam().backend;
  std::mt19937_64 random(20261224);
  auto bytes = [&](std::size_t min, std::size_t max) {
    std::vector<std::uint8_t> out(std::uniform_int_distribution<std::size_t>(min, max)(random));
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
  };
  for (int i = 0; i < 48; ++i) {
    const std::uint32_t lanes = 1 + i % 8;
    RawParams params;
    params.variant = i % 2 == 0 ? Variant::kArgon2id : Variant::kArgon2i;
    params.version = (i / 2) % 2 == 0 ? kVersion13 : kVersion10;
    // Often not a multiple of 4 * lanes, so that the rounding to whole
    // segments is compared too.
    params.memory_kib = 8 * lanes + static_cast<std::uint32_t>(random() % 3000);
    params.passes = 1 + static_cast<std::uint32_t>(random() % 4);
    params.lanes = lanes;
    const std::vector<std::uint8_t> pw = bytes(0, 40);
    const std::vector<std::uint8_t> salt = bytes(8, 32);
    const std::vector<std::uint8_t> secret = bytes(0, 16);
    const std::vector<std::uint8_t> ad = bytes(0, 16);
    const std::size_t tag_length = 4 + random() % 61;

    std::vector<std::uint8_t> expected(tag_length);
    argon2_context ctx{};
    ctx.out = expected.data();
    ctx.outlen = static_cast<std::uint32_t>(tag_length);
    ctx.pwd = const_cast<std::uint8_t*>(pw.data());
    ctx.pwdlen = static_cast<std::uint32_t>(pw.size());
    ctx.salt = const_cast<std::uint8_t*>(salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    ctx.secret = const_cast<std::uint8_t*>(secret.data());
    ctx.secretlen = static_cast<std::uint32_t>(secret.size());
    ctx.ad = const_cast<std::uint8_t*>(ad.data());
    ctx.adlen = static_cast<std::uint32_t>(ad.size());
    ctx.t_cost = params.passes;
    ctx.m_cost = params.memory_kib;
    ctx.lanes = lanes;
    ctx.threads = lanes;
    ctx.version = params.version;
    ASSERT_EQ(argon2_ctx(&ctx, params.variant == Variant::kArgon2i ? Argon2_i : Argon2_id),
              ARGON2_OK);

    const std::string password(pw.begin(), pw.end());
    RawResult got = ComputeTag(params, password, salt, tag_length, secret, ad);
    ASSERT_FALSE(got.error) << i << ": " << got.error.text();
    EXPECT_EQ(Hex(got.value), Hex(expected))
        << "case " << i << ": m=" << params.memory_kib << " t=" << params.passes << " p=" << lanes
        << " v=" << params.version;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, PeerTableTest, ::testing::ValuesIn(Cores()),
                         [](const auto& info) { return CoreName(info.param); });

TEST(ComputeTagTest, MemoryBeyondOneWorkBufferIsComputedToo) {
  // "pw", salt 16 x 0x02, -id -t 1 -m 17 (128 MiB) -p 2, as Debian's library
  // computes it.
  const std::vector<std::uint8_t> salt(16, 0x02);
  const RawParams params{.variant = Variant::kArgon2id,
                         .version = kVersion13,
                         .memory_kib = 65536 * 2,
                         .passes = 1,
                         .lanes = 2};
  std::vector<std::uint8_t> expected(32);
  ASSERT_EQ(argon2id_hash_raw(1, 65536 * 2, 2, "pw", 2, salt.data(), salt.size(), expected.data(),
                              expected.size()),
            ARGON2_OK);
  RawResult result = ComputeTag(params, "pw", salt, 32);
  ASSERT_FALSE(result.error) << result.error.text();
  EXPECT_EQ(Hex(result.value), Hex(expected));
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
