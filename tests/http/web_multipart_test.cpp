// Request parameters from multipart/form-data bodies, as browsers (FormData)
// and curl -F send them: text parts are parameters, file parts are not, and
// a body the boundary does not frame is refused with 400 before any handler.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/service.h"

namespace {

using testsupport::Service;

// Builds one part: the delimiter line, the disposition header, any extra headers, the blank line
// and the value. The extra text must end with its own CRLF, since the blank line follows it
// directly. The closing "--XyZ--" is left to the caller, so that a case can leave it out.
std::string Part(const std::string& disposition, const std::string& value,
                 const std::string& extra = "") {
  return "--XyZ\r\nContent-Disposition: form-data; " + disposition + "\r\n" + extra + "\r\n" +
         value + "\r\n";
}

// Must name the boundary that Part writes: a delimiter in the body is two hyphens plus this value.
constexpr char kType[] = "multipart/form-data; boundary=XyZ";

TEST(WebMultipartTest, TextPartsAreParameters) {
  Service s;
  const struct {
    const char* name;
    std::string body;
    const char* type;
    const char* login;  // the account made
  } cases[] = {
      {"two text parts",
       Part("name=\"username\"", "ann") + Part("name=\"password\"", "pw") + "--XyZ--\r\n", kType,
       "ann"},
      {"quoted boundary, preamble, part headers, epilogue",
       "ignored preamble\r\n" +
           Part("name=\"username\"", "b\r\nob", "Content-Type: text/plain\r\n") +
           "--XyZ--\r\nepilogue",
       "Multipart/Form-Data; charset=utf-8; boundary=\"XyZ\"", "b\r\nob"},
      {"a file part is no parameter",
       Part("name=\"username\"; filename=\"u.txt\"", "file", "Content-Type: text/plain\r\n") +
           Part("name=\"username\"", "cy") + "--XyZ--\r\n",
       kType, "cy"},
  };
  for (const auto& k : cases) {
    auto r = s.client().Post("/v1/l/adduser", k.body, k.type);
    EXPECT_EQ(r.status, 200) << k.name;
    EXPECT_EQ(
        s.db().Scalar("SELECT count(*) FROM dbuser WHERE login = '" + std::string(k.login) + "'"),
        "1")
        << k.name;
  }
  s.Login(s.client(), "ann", "pw");
}

TEST(WebMultipartTest, MalformedBodiesAre400AndCreateNothing) {
  Service s;
  const std::string ok = Part("name=\"username\"", "ann") + "--XyZ--\r\n";
  const struct {
    const char* name;
    std::string body;
    std::string type;
  } cases[] = {
      {"no boundary parameter", ok, "multipart/form-data"},
      {"another boundary", ok, "multipart/form-data; boundary=Other"},
      {"no closing delimiter", Part("name=\"username\"", "ann"), kType},
      {"cut inside a part", "--XyZ\r\nContent-Disposition: form-data; name=\"username\"\r\n\r\nann",
       kType},
      {"part without its blank line",
       "--XyZ\r\nContent-Disposition: form-data; name=\"username\"\r\n--XyZ--\r\n", kType},
      {"part without a name", Part("filename=\"x\"", "ann") + "--XyZ--\r\n", kType},
      {"part that is not form-data",
       "--XyZ\r\nContent-Disposition: attachment; name=\"username\"\r\n\r\nann\r\n--XyZ--\r\n",
       kType},
      {"header line without a colon", "--XyZ\r\nnonsense\r\n\r\nann\r\n--XyZ--\r\n", kType},
      {"empty body", "", kType},
  };
  for (const auto& k : cases) {
    auto r = s.client().Post("/v1/l/adduser", k.body, k.type);
    EXPECT_EQ(r.status, 400) << k.name;
  }
  EXPECT_EQ(s.db().Scalar("SELECT count(*) FROM dbuser"), "0");
}

}  // namespace
