#include "web/dispatch/static_files.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace web {
namespace {

namespace fs = std::filesystem;

class WebStaticFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "web-static-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs the writable buffer of a
    // std::string; root_ is taken only after that.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "static" / "sub");
    fs::create_directories(root_ / "static" / "withindex");
    std::ofstream(root_ / "static" / "x.txt") << "hello";
    std::ofstream(root_ / "static" / "sub" / "a<b>.css") << "css";
    std::ofstream(root_ / "static" / "withindex" / "index.html") << "<p>index</p>";
    // Lies beside the mapped folder, not in it, so that the tests can try to reach it through
    // "..".
    std::ofstream(root_ / "secret.txt") << "secret";
    mappings_ = {{{"static"}, (root_ / "static").string()}};
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  std::vector<StaticMapping> mappings_;
};

TEST_F(WebStaticFilesTest, ServesFilesWithTheirType) {
  auto a = ServeStatic(mappings_, false, {"static", "x.txt"});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->file, (root_ / "static" / "x.txt").string());
  EXPECT_EQ(a->content_type, "text/plain; charset=utf-8");
}

TEST_F(WebStaticFilesTest, FoldersAnswerIndexListingOr404) {
  auto index = ServeStatic(mappings_, false, {"static", "withindex"});
  ASSERT_TRUE(index);
  EXPECT_EQ(index->file, (root_ / "static" / "withindex" / "index.html").string());

  // With listings off, a folder without index.html is answered with 404 rather than left to
  // routing.
  auto no_listing = ServeStatic(mappings_, false, {"static", "sub"});
  ASSERT_TRUE(no_listing);
  EXPECT_EQ(no_listing->status, 404);

  auto listing = ServeStatic(mappings_, true, {"static", "sub"});
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->status, 200);
  // The same name is escaped in two ways: percent-encoded in the link, as HTML entities in the
  // visible text.
  EXPECT_NE(listing->body.find("href=\"/static/sub/a%3Cb%3E.css\""), std::string::npos)
      << listing->body;
  EXPECT_NE(listing->body.find("a&lt;b&gt;.css"), std::string::npos);
}

TEST_F(WebStaticFilesTest, ListingLinksEscapeTheFolderPath) {
  fs::create_directories(root_ / "static" / "50% a?b" / "in");
  auto listing = ServeStatic(mappings_, true, {"static", "50% a?b"});
  ASSERT_TRUE(listing);
  // The folder's own segment must be encoded again in each link: a bare ? would start a query, and
  // a bare % would start an escape. The heading keeps the decoded name.
  EXPECT_NE(listing->body.find("href=\"/static/50%25%20a%3Fb/in/\""), std::string::npos)
      << listing->body;
  EXPECT_NE(listing->body.find("Index of /static/50% a?b<"), std::string::npos);
}

TEST_F(WebStaticFilesTest, OutsideOrMissingFallsThroughToRouting) {
  const Segments paths[] = {
      {"static", "missing.txt"},
      {"static", "..", "secret.txt"},
      {"static", ".", "x.txt"},
      {"static", "../secret.txt"},
      {"other", "x.txt"},
      {"staticx", "x.txt"},
      {},
  };
  for (const auto& p : paths) EXPECT_FALSE(ServeStatic(mappings_, true, p)) << JoinPath(p);
}

}  // namespace
}  // namespace web
