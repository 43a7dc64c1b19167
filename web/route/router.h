// The route tree flattened: routes by method and segment pattern, and the
// "before" filters by namespace prefix.
#ifndef KORVO_WEB_ROUTER_H_
#define KORVO_WEB_ROUTER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/route/controller.h"
#include "web/route/target.h"

namespace web {

struct RouteMatch {
  const RouteRecord* record = nullptr;
  // The full pattern, e.g. "/v1/t/:table".
  const std::string* pattern = nullptr;
  // ":name" to the decoded segment it matched.
  Params params;
};

class Router {
 public:
  // Adds the namespace and its children. Full prefixes and patterns are the
  // prefixes of the enclosing namespaces, then the record's pattern, split at
  // "/" with empty pieces dropped.
  void Add(const Namespace& ns);

  // The filters of every namespace whose full prefix is the path itself or a
  // leading run of its segments, outer namespaces first, in declaration
  // order.
  std::vector<const Filter*> FiltersFor(const Segments& path) const;

  // The route for method and path. ":name" takes one segment; other pieces
  // match case-sensitively. Where several match, a literal piece wins over a
  // parameter at the first place they differ; then the earlier route wins.
  std::optional<RouteMatch> Match(std::string_view method, const Segments& path) const;

 private:
  struct Route {
    std::string method;
    Segments pattern;
    RouteRecord record;
    std::string full;
  };
  struct Guard {
    Segments prefix;
    Filter filter;
  };
  void addUnder(const std::string& parent, const Namespace& ns);

  std::vector<Route> routes_;
  std::vector<Guard> guards_;
};

// Splits a pattern or prefix at "/" without decoding, dropping empty pieces.
Segments SplitPattern(std::string_view pattern);

}  // namespace web

#endif  // KORVO_WEB_ROUTER_H_
