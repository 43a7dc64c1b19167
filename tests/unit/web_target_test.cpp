#include "web/route/target.h"

#include <gtest/gtest.h>

namespace web {
namespace {

struct PathCase {
  const char* raw;
  bool ok;
  Segments segments;
  const char* joined;
};

TEST(WebTargetTest, SplitPathDecodesAndDropsEmptySegments) {
  // Splitting comes before decoding, so a%2Fb stays one segment, "a/b"; its joined form then looks
  // like two, so JoinPath can't be reversed in general. A plus sign stays a plus in paths, and a
  // decoded NUL byte is refused.
  const PathCase cases[] = {
      {"/", true, {}, "/"},
      {"", true, {}, "/"},
      {"/v1/s", true, {"v1", "s"}, "/v1/s"},
      {"/v1/s/", true, {"v1", "s"}, "/v1/s"},
      {"//v1//t//x", true, {"v1", "t", "x"}, "/v1/t/x"},
      {"/v1/t/my%20table", true, {"v1", "t", "my table"}, "/v1/t/my table"},
      {"/v1/t/a+b", true, {"v1", "t", "a+b"}, "/v1/t/a+b"},
      {"/v1/t/a%2Fb", true, {"v1", "t", "a/b"}, "/v1/t/a/b"},
      {"/V1/S", true, {"V1", "S"}, "/V1/S"},
      {"/x/%C3%A9", true, {"x", "\xC3\xA9"}, "/x/\xC3\xA9"},
      {"/v1/%zz", false, {}, ""},
      {"/v1/%2", false, {}, ""},
      {"/v1/%", false, {}, ""},
      {"/v1/a%00b", false, {}, ""},
  };
  for (const auto& c : cases) {
    auto got = SplitPath(c.raw);
    ASSERT_EQ(got.has_value(), c.ok) << c.raw;
    if (!c.ok) continue;
    EXPECT_EQ(*got, c.segments) << c.raw;
    EXPECT_EQ(JoinPath(*got), c.joined) << c.raw;
  }
}

TEST(WebTargetTest, SplitTargetCutsQueryAndFragment) {
  EXPECT_EQ(SplitTarget("/a/b?x=1&y=2"),
            std::make_pair(std::string_view("/a/b"), std::string_view("x=1&y=2")));
  EXPECT_EQ(SplitTarget("/a?"), std::make_pair(std::string_view("/a"), std::string_view("")));
  EXPECT_EQ(SplitTarget("/a#f?x"), std::make_pair(std::string_view("/a"), std::string_view("")));
  EXPECT_EQ(SplitTarget("/a?x=1#f"),
            std::make_pair(std::string_view("/a"), std::string_view("x=1")));
}

TEST(WebTargetTest, SplitTargetTakesThePathOfTheAbsoluteForm) {
  using P = std::pair<std::string_view, std::string_view>;
  // Only a leading http or https scheme, in either case, is stripped along with its host; an
  // absent path becomes "/". Other schemes and "*" pass through whole.
  const std::pair<const char*, P> cases[] = {
      {"http://127.0.0.1:8080/v1/s/?x=1", {"/v1/s/", "x=1"}},
      {"HTTPS://host/a", {"/a", ""}},
      {"http://host", {"/", ""}},
      {"http://host?x=1", {"/", "x=1"}},
      {"http://host#f", {"/", ""}},
      {"/a?next=http://b/c", {"/a", "next=http://b/c"}},
      {"ftp://host/a", {"ftp://host/a", ""}},
      {"*", {"*", ""}},
  };
  for (const auto& [target, want] : cases) EXPECT_EQ(SplitTarget(target), want) << target;
}

TEST(WebTargetTest, ParseFormKeepsOrderAndDecodes) {
  auto got = ParseForm("username=ann+lee&password=p%26w&&flag&empty=&username=second");
  ASSERT_TRUE(got);
  Params want = {{"username", "ann lee"},
                 {"password", "p&w"},
                 {"flag", ""},
                 {"empty", ""},
                 {"username", "second"}};
  EXPECT_EQ(*got, want);
  EXPECT_EQ(FindParam(*got, "username"), "ann lee");
  EXPECT_EQ(FindParam(*got, "missing"), std::nullopt);
  EXPECT_EQ(ParseForm("")->size(), 0u);
}

TEST(WebTargetTest, ParseFormRefusesBrokenEscapes) {
  for (const char* text : {"a=%zz", "a%zz=1", "a=1&b=%4", "%"}) {
    EXPECT_FALSE(ParseForm(text)) << text;
  }
}

}  // namespace
}  // namespace web
