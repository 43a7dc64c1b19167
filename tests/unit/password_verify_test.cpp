// Verify against stored strings: faults in the string, and strings written
// by other Argon2 implementations (the reference `argon2` command-line tool,
// argon2-cffi, libsodium).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#if defined(KORVO_HAVE_SODIUM)
#include <sodium.h>
#endif

#include "password/password.h"

namespace password {
namespace {

// Runs Verify on stored strings and checks both halves of its result, the error and the match.
// Sound strings, fixed here or made at test time by other implementations, must match with their
// own password and give neither match nor error with another. Faulty strings must give one exact
// error text and no match. The fault tables build most of their strings from macros that swap one
// piece of the tool's string, so the macros have to stay defined until the last table. The
// command-line and Python tests skip themselves where their program is not installed.
constexpr std::string_view kNoSuchVersion = "there is no such version of argon2";
constexpr std::string_view kDecodingFailed = "decoding failed";

// "pw" hashed by the tool: salt "somesaltsomesalt", -t 3 -m 16 -p 4 -l 32.
constexpr std::string_view kToolId =
    "$argon2id$v=19$m=65536,t=3,p=4$c29tZXNhbHRzb21lc2FsdA$"
    "bOlF4I9/uTMK3ucYcuFVLqwiCX4G7Pf/+/JhP8iX3So";
// Same password, salt and costs as kToolId, so the two strings differ only in variant and tag.
// VariantIsPartOfTheTag depends on this when it swaps the prefixes.
constexpr std::string_view kToolI =
    "$argon2i$v=19$m=65536,t=3,p=4$c29tZXNhbHRzb21lc2FsdA$"
    "433DP+JFZIVflLf2/K11PL4ixkwTNBWZeYJvu9tPkh0";
// The NoVersionField case reuses this tag without "$v=16", and it can match only if the missing
// field is read as version 16.
constexpr std::string_view kToolIdV16 =
    "$argon2id$v=16$m=65536,t=3,p=4$c29tZXNhbHRzb21lc2FsdA$"
    "Xjke/2YOukCL4nas7zWOmIVzTKxysrSj30mLHKMAEoA";
// "correct horse": salt "saltsalt", -id -t 2 -m 12 -p 1 -l 16.
constexpr std::string_view kToolSmall =
    "$argon2id$v=19$m=4096,t=2,p=1$c2FsdHNhbHQ$JGW+4r62peTZGBzvNvQpGg";

struct FixedCase {
  const char* name;
  // The views must point at text that lives for the whole run, such as literals: the parameters
  // are kept from registration until the test body runs, and a view of a temporary string would
  // dangle by then.
  std::string_view encoded;
  std::string_view password;
};

// GoogleTest finds this through the namespace of its argument, so it has to stay beside FixedCase.
// Without it a failure would show the parameter as raw bytes.
void PrintTo(const FixedCase& c, std::ostream* os) { *os << c.name; }

class FixedStringTest : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedStringTest, VerifiesWithItsPasswordOnly) {
  // The names bind in the order of the struct's members, string before password, while Verify
  // takes the password first. Both are string views, so a mix-up would still compile.
  const auto& [name, encoded, password] = GetParam();
  VerifyResult right = Verify(password, encoded);
  EXPECT_FALSE(right.error) << right.error.text();
  EXPECT_TRUE(right.value);
  // A wrong password is an ordinary answer and not a fault: the error stays empty and only the
  // value is false.
  VerifyResult wrong = Verify("not the password", encoded);
  EXPECT_FALSE(wrong.error) << wrong.error.text();
  EXPECT_FALSE(wrong.value);
}

INSTANTIATE_TEST_SUITE_P(ToolStrings, FixedStringTest,
                         ::testing::Values(FixedCase{"Argon2id", kToolId, "pw"},
                                           FixedCase{"Argon2i", kToolI, "pw"},
                                           FixedCase{"Version16", kToolIdV16, "pw"},
                                           FixedCase{"SmallSettings", kToolSmall, "correct horse"},
                                           // Without "$v=" the version is 16.
                                           FixedCase{"NoVersionField",
                                                     "$argon2id$m=65536,t=3,p=4$"
                                                     "c29tZXNhbHRzb21lc2FsdA$"
                                                     "Xjke/2YOukCL4nas7zWOmIVzTKxysrSj30mLHKMAEoA",
                                                     "pw"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VerifyTest, VariantIsPartOfTheTag) {
  // The Argon2id tag presented as Argon2i, and the reverse.
  std::string as_i(kToolId);
  // The nine characters "$argon2id" give way to the eight of "$argon2i", and everything from
  // "$v=19" on stays. The string still decodes, so the mismatch has to come from the computed tag:
  // Argon2 feeds the variant's number into its initial hash.
  as_i.replace(0, 9, "$argon2i");
  std::string as_id(kToolI);
  as_id.replace(0, 8, "$argon2id");
  for (const std::string& s : {as_i, as_id}) {
    VerifyResult r = Verify("pw", s);
    EXPECT_FALSE(r.error) << r.error.text() << s;
    EXPECT_FALSE(r.value) << s;
  }
}

struct FaultCase {
  const char* name;
  std::string_view encoded;
  // The whole error text, compared for equality and not as a prefix.
  std::string_view error;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultyStringTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultyStringTest, FailsWithoutMatch) {
  // "pw" is the right password for the tag most of these strings carry. A decoder that quietly put
  // up with a fault, say a leading zero or padding, would therefore report a match here.
  VerifyResult r = Verify("pw", GetParam().encoded);
  EXPECT_EQ(r.error.text(), GetParam().error) << GetParam().encoded;
  EXPECT_FALSE(r.value);
}

std::string FaultName(const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; }

// The tool's string for "pw" with one piece replaced.
#define SALT "c29tZXNhbHRzb21lc2FsdA"
#define TAG "bOlF4I9/uTMK3ucYcuFVLqwiCX4G7Pf/+/JhP8iX3So"
#define WITH_PARAMS(params) "$argon2id$v=19$" params "$" SALT "$" TAG
#define WITH_VERSION(version) "$argon2id" version "$m=65536,t=3,p=4$" SALT "$" TAG
#define WITH_SALT(salt) "$argon2id$v=19$m=65536,t=3,p=4$" salt "$" TAG
#define WITH_TAG(tag) "$argon2id$v=19$m=65536,t=3,p=4$" SALT "$" tag
#define WITH_VARIANT(variant) "$argon2" variant "$v=19$m=65536,t=3,p=4$" SALT "$" TAG

INSTANTIATE_TEST_SUITE_P(
    NoSuchVersion, FaultyStringTest,
    ::testing::Values(
        FaultCase{"PlainText", "secret", kNoSuchVersion}, FaultCase{"Empty", "", kNoSuchVersion},
        FaultCase{"PrefixOnly", "$argon2", kNoSuchVersion},
        FaultCase{"Argon2d", WITH_VARIANT("d"), kNoSuchVersion},
        FaultCase{"NoVariant", WITH_VARIANT(""), kNoSuchVersion},
        FaultCase{"UpperCase", WITH_VARIANT("ID"), kNoSuchVersion},
        FaultCase{"LongerVariant", WITH_VARIANT("idx"), kNoSuchVersion},
        FaultCase{"NoDollar", "argon2id$v=19$m=65536,t=3,p=4$" SALT "$" TAG, kNoSuchVersion},
        FaultCase{"LeadingSpace", " " WITH_VARIANT("id"), kNoSuchVersion},
        FaultCase{"Scrypt", "$scrypt$ln=16,r=8,p=1$c29tZXNhbHQ$Zm9vYmFy", kNoSuchVersion},
        FaultCase{"Bcrypt", "$2b$12$R9h/cIPz0gi.URNNX3kh2OPST9/PgBkqquzi.Ss7KIUgO2t0jWMUW",
                  kNoSuchVersion}),
    FaultName);

INSTANTIATE_TEST_SUITE_P(
    DecodingFailed, FaultyStringTest,
    ::testing::Values(
        // Missing or misplaced pieces.
        FaultCase{"VariantOnly", "$argon2id", kDecodingFailed},
        FaultCase{"VersionOnly", "$argon2id$v=19", kDecodingFailed},
        FaultCase{"NoSalt", "$argon2id$v=19$m=65536,t=3,p=4", kDecodingFailed},
        FaultCase{"NoTag", "$argon2id$v=19$m=65536,t=3,p=4$" SALT, kDecodingFailed},
        FaultCase{"EmptyTag", WITH_TAG(""), kDecodingFailed},
        FaultCase{"EmptySalt", WITH_SALT(""), kDecodingFailed},
        FaultCase{"NoLanes", WITH_PARAMS("m=65536,t=3"), kDecodingFailed},
        FaultCase{"MemoryAfterPasses", WITH_PARAMS("t=3,m=65536,p=4"), kDecodingFailed},
        FaultCase{"LanesBeforePasses", WITH_PARAMS("m=65536,p=4,t=3"), kDecodingFailed},
        FaultCase{"Semicolons", WITH_PARAMS("m=65536;t=3;p=4"), kDecodingFailed},
        FaultCase{"TrailingField", WITH_TAG(TAG "$extra"), kDecodingFailed},
        FaultCase{"TrailingNewline", WITH_TAG(TAG "\n"), kDecodingFailed},
        // Numbers: empty, signed, zero, too large, unknown version.
        FaultCase{"EmptyMemory", WITH_PARAMS("m=,t=3,p=4"), kDecodingFailed},
        FaultCase{"PlusSign", WITH_PARAMS("m=+65536,t=3,p=4"), kDecodingFailed},
        FaultCase{"Negative", WITH_PARAMS("m=-1,t=3,p=4"), kDecodingFailed},
        FaultCase{"ZeroMemory", WITH_PARAMS("m=0,t=3,p=4"), kDecodingFailed},
        FaultCase{"ZeroPasses", WITH_PARAMS("m=65536,t=0,p=4"), kDecodingFailed},
        FaultCase{"ZeroLanes", WITH_PARAMS("m=65536,t=3,p=0"), kDecodingFailed},
        FaultCase{"Lanes256", WITH_PARAMS("m=65536,t=3,p=256"), kDecodingFailed},
        FaultCase{"Over32Bits", WITH_PARAMS("m=4294967296,t=3,p=4"), kDecodingFailed},
        FaultCase{"EmptyVersion", WITH_VERSION("$v="), kDecodingFailed},
        FaultCase{"Version0", WITH_VERSION("$v=0"), kDecodingFailed},
        FaultCase{"Version20", WITH_VERSION("$v=20"), kDecodingFailed},
        // Below the reference implementation's minimums.
        FaultCase{"MemoryBelowLanes", WITH_PARAMS("m=16,t=3,p=4"), kDecodingFailed},
        FaultCase{"FiveByteSalt", WITH_SALT("c29tZQ"), kDecodingFailed},
        FaultCase{"ThreeByteTag", WITH_TAG("AAAA"), kDecodingFailed},
        // Leading zeros, which the reference decoder refuses.
        FaultCase{"MemoryLeadingZero", WITH_PARAMS("m=065536,t=3,p=4"), kDecodingFailed},
        FaultCase{"PassesLeadingZero", WITH_PARAMS("m=65536,t=03,p=4"), kDecodingFailed},
        FaultCase{"LanesLeadingZero", WITH_PARAMS("m=65536,t=3,p=04"), kDecodingFailed},
        FaultCase{"VersionLeadingZero", WITH_VERSION("$v=019"), kDecodingFailed},
        FaultCase{"ZeroZero", WITH_PARAMS("m=65536,t=00,p=4"), kDecodingFailed},
        // Base64: foreign characters, padding, impossible length, stray bits.
        FaultCase{"SaltStar", WITH_SALT("c29tZXNhbHRzb21lc2Fsd*"), kDecodingFailed},
        FaultCase{"SaltPadded", WITH_SALT(SALT "=="), kDecodingFailed},
        FaultCase{"TagPadded", WITH_TAG(TAG "="), kDecodingFailed},
        FaultCase{"TagUrlAlphabet", WITH_TAG("bOlF4I9_uTMK3ucYcuFVLqwiCX4G7Pf_-_JhP8iX3So"),
                  kDecodingFailed},
        FaultCase{"TagLoneSextet", WITH_TAG(TAG "AA"), kDecodingFailed},
        FaultCase{"TagStrayBits", WITH_TAG("bOlF4I9/uTMK3ucYcuFVLqwiCX4G7Pf/+/JhP8iX3Sp"),
                  kDecodingFailed}),
    FaultName);

// Well-formed strings whose cost is past a limit: not computed, and the
// error names the limit (the default limits: 1 GiB, 64 passes).
INSTANTIATE_TEST_SUITE_P(
    PastLimits, FaultyStringTest,
    ::testing::Values(FaultCase{"MemoryOneOver1GiB", WITH_PARAMS("m=1048577,t=3,p=4"),
                                "argon2 string not verified: m=1048577 KiB is past the "
                                "memory limit of 1048576 KiB (argon2maxmemory)"},
                      FaultCase{"MemoryMax", WITH_PARAMS("m=4294967295,t=3,p=4"),
                                "argon2 string not verified: m=4294967295 KiB is past the "
                                "memory limit of 1048576 KiB (argon2maxmemory)"},
                      FaultCase{"Passes65", WITH_PARAMS("m=65536,t=65,p=4"),
                                "argon2 string not verified: t=65 is past the limit of 64 "
                                "passes (argon2maxpasses)"},
                      FaultCase{"PassesMax", WITH_PARAMS("m=65536,t=4294967295,p=4"),
                                "argon2 string not verified: t=4294967295 is past the limit "
                                "of 64 passes (argon2maxpasses)"}),
    FaultName);

#undef WITH_VARIANT
#undef WITH_TAG
#undef WITH_SALT
#undef WITH_VERSION
#undef WITH_PARAMS
#undef TAG
#undef SALT

// Strings made by the tool at test time, over settings other than ours.
struct ToolCase {
  const char* name;
  // Goes between single quotes in a shell command, so it must not contain a single quote itself.
  std::string_view password;
  std::string_view arguments;  // salt and options
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

// What a command prints on standard output, without its last line break.
std::string RunCommand(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof(buffer), pipe.get()) != nullptr) {
    out += buffer;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
    out.pop_back();
  }
  return out;
}

// The arguments start with the salt, which the tool takes as its first operand, and the password
// comes on standard input. printf '%s' adds no line break, which the tool would otherwise hash as
// part of the password. With -e it prints the encoded string alone.
std::string RunTool(std::string_view password, std::string_view arguments) {
  return RunCommand("printf '%s' '" + std::string(password) + "' | argon2 " +
                    std::string(arguments) + " -e");
}

class ToolStringTest : public ::testing::TestWithParam<ToolCase> {
 protected:
  void SetUp() override {
    // The shell's command -v returns non-zero when the tool is not on PATH. A skip in SetUp also
    // keeps the test body from running.
    if (std::system("command -v argon2 >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "the argon2 command-line tool is not installed";
    }
  }
};

TEST_P(ToolStringTest, VerifiesWithItsPasswordOnly) {
  const std::string encoded = RunTool(GetParam().password, GetParam().arguments);
  ASSERT_TRUE(encoded.starts_with("$argon2")) << encoded;
  VerifyResult right = Verify(GetParam().password, encoded);
  EXPECT_FALSE(right.error) << right.error.text() << encoded;
  EXPECT_TRUE(right.value) << encoded;
  VerifyResult wrong = Verify(std::string(GetParam().password) + "!", encoded);
  EXPECT_FALSE(wrong.error) << wrong.error.text() << encoded;
  EXPECT_FALSE(wrong.value) << encoded;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ToolStringTest,
    ::testing::Values(
        ToolCase{"OursAsArgon2id", "pw", "somesaltsomesalt -id -t 3 -m 16 -p 4 -l 32"},
        ToolCase{"OursAsArgon2i", "pw", "somesaltsomesalt -i -t 3 -m 16 -p 4 -l 32"},
        ToolCase{"Version16", "hunter2", "saltsalt -id -t 1 -m 10 -p 2 -l 16 -v 10"},
        ToolCase{"LongTagOddLanes", "hunter2", "a-longer-salt-value -i -t 2 -k 100 -p 3 -l 64"},
        ToolCase{"MostLanes", "x", "12345678 -id -t 16 -k 2040 -p 255 -l 4"},
        ToolCase{"MostPasses", "x", "12345678 -id -t 64 -k 64 -p 2 -l 32"},
        // Beyond one work buffer: the gate maps memory of its own.
        ToolCase{"TwiceTheMemory", "hunter2", "saltsalt -id -t 1 -m 17 -p 8"}),
    [](const auto& info) { return std::string(info.param.name); });

// Strings as other services store them, made by their libraries at test
// time: argon2-cffi (Debian's python3-argon2, beside any other python3 on
// PATH) with its long-standing default (m=102400, t=2, p=8) spelt out and
// with the default of the installed version, and libsodium's
// crypto_pwhash_str (p=1, larger memory).

void ExpectVerifiesOnlyWithItsPassword(const std::string& encoded, std::string_view password) {
  ASSERT_TRUE(encoded.starts_with("$argon2")) << encoded;
  VerifyResult right = Verify(password, encoded);
  EXPECT_FALSE(right.error) << encoded << ": " << right.error.text();
  EXPECT_TRUE(right.value) << encoded;
  VerifyResult wrong = Verify(std::string(password) + "!", encoded);
  EXPECT_FALSE(wrong.error) << encoded << ": " << wrong.error.text();
  EXPECT_FALSE(wrong.value) << encoded;
}

struct CffiCase {
  const char* name;
  // Pasted as source text into a Python call inside a single-quoted shell argument, so strings in
  // it need double quotes.
  const char* hasher;  // PasswordHasher arguments
};

class ArgonCffiTest : public ::testing::TestWithParam<CffiCase> {
 protected:
  void SetUp() override {
    // Probes the same interpreter, by its full path, that the test body runs; another python3
    // found through PATH might have a different set of packages.
    if (std::system("/usr/bin/python3 -c 'import argon2' >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "argon2-cffi (python3-argon2) is not installed";
    }
  }
};

TEST_P(ArgonCffiTest, VerifiesWithItsPasswordOnly) {
  const std::string encoded =
      RunCommand(std::string("/usr/bin/python3 -c 'from argon2 import PasswordHasher as H; "
                             "print(H(") +
                 GetParam().hasher + ").hash(\"s3cret pw\"))'");
  ExpectVerifiesOnlyWithItsPassword(encoded, "s3cret pw");
}

INSTANTIATE_TEST_SUITE_P(
    Defaults, ArgonCffiTest,
    ::testing::Values(CffiCase{"OldDefault", "time_cost=2, memory_cost=102400, parallelism=8"},
                      CffiCase{"LibraryDefault", ""},
                      CffiCase{"Argon2i",
                               "time_cost=3, memory_cost=8192, parallelism=2, "
                               "type=__import__(\"argon2\").Type.I"}),
    [](const auto& info) { return std::string(info.param.name); });

#if defined(KORVO_HAVE_SODIUM)
struct SodiumCase {
  const char* name;
  unsigned long long ops;
  std::size_t mem;
};

class SodiumTest : public ::testing::TestWithParam<SodiumCase> {};

TEST_P(SodiumTest, VerifiesWithItsPasswordOnly) {
  ASSERT_GE(sodium_init(), 0);
  char out[crypto_pwhash_STRBYTES];
  const std::string pw = "open sesame";
  ASSERT_EQ(crypto_pwhash_str(out, pw.data(), pw.size(), GetParam().ops, GetParam().mem), 0);
  ExpectVerifiesOnlyWithItsPassword(out, pw);
}

INSTANTIATE_TEST_SUITE_P(Limits, SodiumTest,
                         ::testing::Values(SodiumCase{"Interactive",
                                                      crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                                      crypto_pwhash_MEMLIMIT_INTERACTIVE},
                                           SodiumCase{"Moderate", crypto_pwhash_OPSLIMIT_MODERATE,
                                                      crypto_pwhash_MEMLIMIT_MODERATE}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace password
