// Sessions over HTTP with the real login: the cookie, the filter of the
// table routes, and ids the server never issued.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/service.h"

namespace {

using testsupport::HttpClient;
using testsupport::Service;

// Has the form of an issued id, 32 lowercase hex digits, so it cannot be turned down for its shape
// alone.
constexpr char kPlanted[] = "0123456789abcdef0123456789abcdef";

TEST(WebSessionHttpTest, LoginCookieCarriesItsAttributes) {
  Service s;
  s.AddUser("ann", "pw");
  auto r = s.client().Post("/v1/l/login", R"({"login":"ann","password":"pw"})");
  ASSERT_EQ(r.status, 200);
  std::string cookie = r.Header("set-cookie");
  // The id differs from login to login, so it is taken from the client's cookies and the expected
  // header is built around it. Comparing the whole header also catches an attribute added or lost.
  const std::string id = s.client().cookies().at("korvo_session");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(cookie, "korvo_session=" + id + "; Path=/; HttpOnly; SameSite=Lax");
}

// Covers a request that the filter refuses and a logout without a login: neither has anything to
// store, so neither may hand out a cookie.
TEST(WebSessionHttpTest, RequestsWithoutAValueStartNoSession) {
  Service s;
  HttpClient& c = s.client();
  EXPECT_EQ(c.Get("/v1/t/dbuser").Header("set-cookie"), "");
  EXPECT_EQ(c.Post("/v1/l/logout", "").Header("set-cookie"), "");
  EXPECT_TRUE(c.cookies().empty());
}

TEST(WebSessionHttpTest, FilterGuardsEveryFormOfTheTablePath) {
  Service s;
  HttpClient& c = s.client();
  for (const char* target : {"/v1/t/dbuser", "//v1//t//dbuser", "/v1/t/dbuser/"}) {
    EXPECT_EQ(c.Get(target).status, 401) << target;
  }
  // Without a login this is 401, with one it is 404: the filter answers before the lack of a route
  // for the method does.
  EXPECT_EQ(c.Request("PATCH", "/v1/t/dbuser").status, 401);

  // Logs in the client that c refers to, so the same paths can be asked again with its cookie.
  s.LoggedIn();
  for (const char* target : {"/v1/t/dbuser", "//v1//t//dbuser", "/v1/t/dbuser/"}) {
    EXPECT_EQ(c.Get(target).status, 200) << target;
  }
  // Past the filter, a method without a route is 404.
  auto r = c.Request("PATCH", "/v1/t/dbuser");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.Header("content-type"), "text/html; charset=utf-8");
}

TEST(WebSessionHttpTest, PlantedIdIsNeverAdopted) {
  Service s;
  s.AddUser("ann", "pw");
  HttpClient& c = s.client();
  // Put straight into the client's cookies, so it goes out with the next requests as if the server
  // had set it.
  c.cookies()["korvo_session"] = kPlanted;
  EXPECT_EQ(c.Get("/v1/t/dbuser").status, 401);

  auto r = c.Post("/v1/l/login", R"({"login":"ann","password":"pw"})");
  ASSERT_EQ(r.status, 200);
  const std::string issued = c.cookies().at("korvo_session");
  // If login kept the id that the client sent, every other client holding that value would be
  // logged in as well.
  EXPECT_NE(issued, kPlanted);
  EXPECT_EQ(issued.size(), 32u);

  // Whoever holds only the planted id is not logged in.
  auto other = s.NewClient();
  other->cookies()["korvo_session"] = kPlanted;
  EXPECT_EQ(other->Get("/v1/t/dbuser").status, 401);
  // Asked after the refused client, so it also shows that the planted id did not disturb the real
  // login.
  EXPECT_EQ(c.Get("/v1/t/dbuser").status, 200);
}

TEST(WebSessionHttpTest, LogoutKeepsTheSessionButEndsTheLogin) {
  Service s;
  s.LoggedIn();
  HttpClient& c = s.client();
  const std::string id = c.cookies().at("korvo_session");
  EXPECT_EQ(c.Get("/v1/t/dbuser").status, 200);
  auto r = c.Post("/v1/l/logout", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  // The id is unchanged, so the 401 below comes from what the session holds and not from a missing
  // or replaced cookie.
  EXPECT_EQ(c.cookies().at("korvo_session"), id);
  EXPECT_EQ(c.Get("/v1/t/dbuser").status, 401);
}

}  // namespace
