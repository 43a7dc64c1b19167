#include "web/route/router.h"

#include <gtest/gtest.h>

#include "web/dispatch/request_context.h"
#include "web/route/target.h"

namespace web {
namespace {

class NoopController : public Controller {
 public:
  void Handle() {}
};

// Every record points at the same empty member function, so the handler string is the only thing
// that identifies which route matched.
RouteRecord R(std::string handler, std::string pattern, std::string method) {
  return Route<NoopController>("NoopController", std::move(handler), std::move(pattern),
                               std::move(method), &NoopController::Handle);
}

// The shape of the service's route tree, with a filter on /v1/t.
Router ServiceRouter(int* filter_runs) {
  Namespace v1("/v1");
  v1.Add(Namespace("/t")
             .Before([filter_runs](Context&) { ++*filter_runs; })
             .Include({R("Put", "/:table", "PUT"), R("Delete", "/:table", "DELETE"),
                       R("GetAllTable", "/:table", "GET"), R("TablePost", "/:table", "POST"),
                       R("GetAllTableColumn", "/:table/:columns", "GET"),
                       R("GetAllTableColumnRestriction", "/:table/:columns/:restriction", "GET")}));
  v1.Add(Namespace("/s").Include({R("GetTable", "/", "GET"), R("GetSchema", "/:table", "GET")}));
  v1.Add(Namespace("/l").Include({R("Login", "/login", "POST"), R("Special", "/:name", "POST")}));
  Router router;
  router.Add(v1);
  return router;
}

// One lookup and its expected result; params are listed in the order their names appear in the
// pattern, with the leading colon kept in the key.
struct MatchCase {
  const char* method;
  const char* raw_path;
  const char* handler;  // nullptr: no route
  Params params;
};

TEST(WebRouterTest, MatchesMethodAndNormalisedPath) {
  int runs = 0;
  Router router = ServiceRouter(&runs);
  const MatchCase cases[] = {
      {"GET", "/v1/s", "GetTable", {}},
      {"GET", "/v1/s/", "GetTable", {}},
      {"GET", "//v1///s//", "GetTable", {}},
      {"GET", "/v1/s/users", "GetSchema", {{":table", "users"}}},
      {"GET", "/v1/s/my%20t", "GetSchema", {{":table", "my t"}}},
      {"GET", "/v1/s/users/", "GetSchema", {{":table", "users"}}},
      {"GET", "/V1/s/users", nullptr, {}},
      {"GET", "/v1/S/", nullptr, {}},
      {"HEAD", "/v1/s/", nullptr, {}},
      {"OPTIONS", "/v1/s/", nullptr, {}},
      {"POST", "/v1/s/", nullptr, {}},
      {"PATCH", "/v1/t/users", nullptr, {}},
      {"PUT", "/v1/t/users", "Put", {{":table", "users"}}},
      {"DELETE", "/v1/t/users", "Delete", {{":table", "users"}}},
      {"POST", "/v1/t/users", "TablePost", {{":table", "users"}}},
      {"GET",
       "/v1/t/users/id,login",
       "GetAllTableColumn",
       {{":table", "users"}, {":columns", "id,login"}}},
      {"GET",
       "/v1/t/a/b/c",
       "GetAllTableColumnRestriction",
       {{":table", "a"}, {":columns", "b"}, {":restriction", "c"}}},
      {"GET", "/v1/t/a/b/c/d/e/f", nullptr, {}},
      {"GET", "/v1/t", nullptr, {}},
      {"POST", "/v1/l/login", "Login", {}},  // a literal beats a parameter
      {"POST", "/v1/l/other", "Special", {{":name", "other"}}},
      {"GET", "/", nullptr, {}},
  };
  for (const auto& c : cases) {
    auto path = SplitPath(c.raw_path);
    ASSERT_TRUE(path) << c.raw_path;
    auto m = router.Match(c.method, *path);
    if (c.handler == nullptr) {
      EXPECT_FALSE(m) << c.method << " " << c.raw_path;
      continue;
    }
    ASSERT_TRUE(m) << c.method << " " << c.raw_path;
    EXPECT_EQ(m->record->handler, c.handler) << c.method << " " << c.raw_path;
    EXPECT_EQ(m->params, c.params) << c.method << " " << c.raw_path;
  }
}

TEST(WebRouterTest, FiltersGuardTheirPrefixAtSegmentBoundaries) {
  int runs = 0;
  Router router = ServiceRouter(&runs);
  const std::pair<const char*, bool> cases[] = {
      {"/v1/t", true},       {"/v1/t/", true},  {"/v1/t/x", true},  {"//v1//t//x", true},
      {"/v1/t/x/y/z", true}, {"/v1/tx", false}, {"/v1/T/x", false}, {"/v1", false},
      {"/v1/s/t", false},    {"/t", false},     {"/", false},
  };
  for (const auto& [raw, guarded] : cases) {
    auto path = SplitPath(raw);
    ASSERT_TRUE(path);
    EXPECT_EQ(router.FiltersFor(*path).size(), guarded ? 1u : 0u) << raw;
  }
}

TEST(WebRouterTest, OuterFiltersRunFirst) {
  std::string order;
  Namespace outer("/a");
  outer.Before([&](Context&) { order += "outer;"; }).Add(Namespace("/b").Before([&](Context&) {
    order += "inner;";
  }));
  Router router;
  router.Add(outer);
  auto filters = router.FiltersFor({"a", "b", "c"});
  ASSERT_EQ(filters.size(), 2u);
  RequestContext ctx;
  for (const Filter* f : filters) (*f)(ctx);
  EXPECT_EQ(order, "outer;inner;");
  EXPECT_EQ(router.FiltersFor({"a"}).size(), 1u);
}

}  // namespace
}  // namespace web
