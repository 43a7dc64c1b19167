// swagger/openapi.json is written by hand; these tests hold it to the route
// tree that the server really registers (routers::BuildNamespace).

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "routers/router.h"
#include "web/route/controller.h"
#include "web/session/session.h"

namespace {

namespace json = boost::json;

struct Route {
  std::string controller;
  std::string handler;
  bool guarded = false;  // some namespace on the way has a "before" filter
};

// "METHOD /full/path" with ":name" segments written as "{name}".
using RouteKey = std::string;

// Joins the two parts and rewrites each segment that starts with a colon: "/v1/t" with
// "/:table/:id" becomes "/v1/t/{table}/{id}". A last segment has no slash after it, so it ends
// where the string ends.
std::string OpenApiPath(const std::string& prefix, const std::string& pattern) {
  std::string full = prefix + pattern;
  std::string out;
  std::size_t i = 0;
  while (i < full.size()) {
    // A colon counts only right after a slash, so one inside a segment, as in "/a:b", is copied as
    // it stands.
    if (full[i] == ':' && i > 0 && full[i - 1] == '/') {
      std::size_t end = full.find('/', i);
      if (end == std::string::npos) end = full.size();
      out += "{" + full.substr(i + 1, end - i - 1) + "}";
      i = end;
    } else {
      out += full[i++];
    }
  }
  return out;
}

void Collect(const web::Namespace& ns, const std::string& parent, bool guarded,
             std::map<RouteKey, Route>& out) {
  std::string prefix = parent + ns.prefix();
  guarded = guarded || !ns.filters().empty();
  for (const web::RouteRecord& r : ns.records()) {
    out[r.method + " " + OpenApiPath(prefix, r.pattern)] = Route{r.controller, r.handler, guarded};
  }
  for (const web::Namespace& child : ns.children()) {
    Collect(child, prefix, guarded, out);
  }
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// json::serialize would put quotes around a string, so strings are taken out raw. Other kinds are
// serialized, so that a comparison fails with a readable value.
std::string Text(const json::value& v) {
  return v.is_string() ? std::string(v.get_string()) : json::serialize(v);
}

// The names of the "{name}" segments of an OpenAPI path.
std::set<std::string> TemplateNames(const std::string& path) {
  std::set<std::string> names;
  std::size_t open = 0;
  while ((open = path.find('{', open)) != std::string::npos) {
    // For "/t/{a}/x/{b}" the first round takes "a" and moves on to its closing brace, and the next
    // finds "b". An unclosed brace yields the rest of the path and ends the loop, because close is
    // then npos.
    std::size_t close = path.find('}', open);
    names.insert(path.substr(open + 1, close - open - 1));
    open = close;
  }
  return names;
}

class SwaggerRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Collect(routers::BuildNamespace(), "", false, routes_);

    std::string file = std::string(KORVO_SOURCE_DIR) + "/swagger/openapi.json";
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << "cannot open " << file;
    std::stringstream text;
    text << in.rdbuf();
    boost::system::error_code ec;
    json::value doc = json::parse(text.str(), ec);
    ASSERT_FALSE(ec) << file << ": " << ec.message();
    ASSERT_TRUE(doc.is_object());
    doc_ = std::move(doc);

    static const std::set<std::string> kMethods = {"get",     "put",  "post",  "delete",
                                                   "options", "head", "patch", "trace"};
    for (const auto& [path, item] : doc_.as_object().at("paths").as_object()) {
      for (const auto& [key, op] : item.as_object()) {
        if (kMethods.count(key) == 0) continue;
        operations_.emplace(Upper(key) + " " + std::string(path),
                            std::make_pair(std::string(path), &op.as_object()));
      }
    }
  }

  static void TearDownTestSuite() {
    routes_.clear();
    operations_.clear();
    doc_ = nullptr;
  }

  // Follows a local "$ref" ("#/components/...") to the object it names.
  static const json::object& Resolve(const json::object& obj) {
    const json::value* ref = obj.if_contains("$ref");
    if (ref == nullptr) return obj;
    // Dropping the "#" leaves a JSON pointer, "/components/...". One step is taken: a reference
    // that leads to another reference is not followed further.
    return doc_.at_pointer(std::string(ref->as_string()).substr(1)).as_object();
  }

  static std::map<RouteKey, Route> routes_;
  // RouteKey to (path, operation object).
  static std::map<RouteKey, std::pair<std::string, const json::object*>> operations_;
  static json::value doc_;
};

std::map<RouteKey, Route> SwaggerRoutesTest::routes_;
std::map<RouteKey, std::pair<std::string, const json::object*>> SwaggerRoutesTest::operations_;
json::value SwaggerRoutesTest::doc_;

TEST_F(SwaggerRoutesTest, EveryRouteRecordIsAnOperation) {
  ASSERT_FALSE(routes_.empty());
  for (const auto& [key, route] : routes_) {
    EXPECT_EQ(operations_.count(key), 1u) << key << " (" << route.controller << "." << route.handler
                                          << ") is missing from swagger/openapi.json";
  }
}

TEST_F(SwaggerRoutesTest, EveryOperationIsARouteRecord) {
  ASSERT_FALSE(operations_.empty());
  for (const auto& [key, op] : operations_) {
    EXPECT_EQ(routes_.count(key), 1u) << key << " is documented but no route record serves it";
  }
}

TEST_F(SwaggerRoutesTest, OperationIdIsTheHandlerName) {
  for (const auto& [key, route] : routes_) {
    auto it = operations_.find(key);
    if (it == operations_.end()) continue;  // reported above
    const json::value* id = it->second.second->if_contains("operationId");
    ASSERT_NE(id, nullptr) << key;
    EXPECT_EQ(Text(*id), route.handler) << key;
  }
}

// The session scheme is what FilterUser checks: required exactly on the
// operations of a filtered namespace, and named after the session cookie.
TEST_F(SwaggerRoutesTest, SessionSchemeMarksExactlyTheGuardedRoutes) {
  const json::object& scheme = doc_.at_pointer("/components/securitySchemes/session").as_object();
  EXPECT_EQ(Text(scheme.at("type")), "apiKey");
  EXPECT_EQ(Text(scheme.at("in")), "cookie");
  EXPECT_EQ(Text(scheme.at("name")), web::kSessionCookie);
  EXPECT_EQ(doc_.as_object().if_contains("security"), nullptr)
      << "a document-wide requirement would mark the open routes too";

  for (const auto& [key, route] : routes_) {
    auto it = operations_.find(key);
    if (it == operations_.end()) continue;
    const json::value* security = it->second.second->if_contains("security");
    bool requires_session = false;
    if (security != nullptr) {
      for (const json::value& requirement : security->as_array()) {
        requires_session = requires_session || requirement.as_object().contains("session");
      }
    }
    EXPECT_EQ(requires_session, route.guarded) << key;
  }
}

TEST_F(SwaggerRoutesTest, PathParametersMatchThePathTemplate) {
  const json::object& paths = doc_.as_object().at("paths").as_object();
  for (const auto& [key, entry] : operations_) {
    const auto& [path, op] = entry;
    std::set<std::string> declared;
    // Parameters may be declared on the path item, for all its methods, or on the operation
    // itself, so both lists feed one set.
    for (const json::object* holder : {&paths.at(path).as_object(), op}) {
      const json::value* params = holder->if_contains("parameters");
      if (params == nullptr) continue;
      for (const json::value& p : params->as_array()) {
        const json::object& param = Resolve(p.as_object());
        if (Text(param.at("in")) != "path") continue;
        declared.insert(Text(param.at("name")));
        EXPECT_TRUE(param.at("required").as_bool()) << key;
      }
    }
    // Whole sets are compared, so a missing, an extra and a misspelt name each fail.
    EXPECT_EQ(declared, TemplateNames(path)) << key;
  }
}

}  // namespace
