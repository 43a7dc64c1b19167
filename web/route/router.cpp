#include "web/route/router.h"

namespace web {

Segments SplitPattern(std::string_view pattern) {
  Segments out;
  size_t start = 0;
  while (start <= pattern.size()) {
    size_t slash = pattern.find('/', start);
    if (slash == std::string_view::npos) slash = pattern.size();
    if (slash > start) out.emplace_back(pattern.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

void Router::Add(const Namespace& ns) { addUnder("", ns); }

void Router::addUnder(const std::string& parent, const Namespace& ns) {
  std::string prefix = parent + "/" + ns.prefix();
  // Guards go in before the recursion into children, which is what puts outer filters ahead of
  // inner ones.
  for (const auto& f : ns.filters()) guards_.push_back({SplitPattern(prefix), f});
  for (const auto& r : ns.records()) {
    Segments pattern = SplitPattern(prefix + "/" + r.pattern);
    std::string full;
    for (const auto& piece : pattern) full += "/" + piece;
    routes_.push_back({r.method, std::move(pattern), r, full.empty() ? "/" : full});
  }
  for (const auto& child : ns.children()) addUnder(prefix, child);
}

std::vector<const Filter*> Router::FiltersFor(const Segments& path) const {
  std::vector<const Filter*> out;
  for (const auto& g : guards_) {
    // Whole segments are compared: prefix {"v1"} covers /v1 and /v1/t but not /v10.
    if (g.prefix.size() > path.size()) continue;
    bool under = true;
    for (size_t i = 0; i < g.prefix.size() && under; ++i) under = g.prefix[i] == path[i];
    if (under) out.push_back(&g.filter);
  }
  return out;
}

std::optional<RouteMatch> Router::Match(std::string_view method, const Segments& path) const {
  const Route* best = nullptr;
  std::vector<bool> best_literals;
  for (const auto& r : routes_) {
    if (r.method != method || r.pattern.size() != path.size()) continue;
    std::vector<bool> literals(path.size());
    bool ok = true;
    for (size_t i = 0; i < path.size() && ok; ++i) {
      const std::string& piece = r.pattern[i];
      literals[i] = piece.empty() || piece[0] != ':';
      if (literals[i]) ok = piece == path[i];
    }
    if (ok && (best == nullptr || literals > best_literals)) {
      best = &r;
      best_literals = std::move(literals);
    }
  }
  if (best == nullptr) return std::nullopt;
  RouteMatch m;
  m.record = &best->record;
  m.pattern = &best->full;
  for (size_t i = 0; i < path.size(); ++i) {
    if (!best_literals[i]) m.params.emplace_back(best->pattern[i], path[i]);
  }
  return m;
}

}  // namespace web
