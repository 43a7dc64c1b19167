#include <string>
#include <string_view>
#include <vector>

#include "korvo/template/template.h"

namespace korvo {
namespace {

// The text between the last two "_" of the name, or from its start to the
// last "_" when it holds only one.
std::string secondToLastPiece(std::string_view name) {
  const size_t last = name.rfind('_');
  const std::string_view head = name.substr(0, last);
  const size_t before = head.rfind('_');
  return std::string(before == std::string_view::npos ? head : head.substr(before + 1));
}

}  // namespace

std::vector<Link> buildLinks(const std::vector<TableInfo>& tables) {
  std::vector<Link> links;
  for (const TableInfo& table : tables) {
    if (!table.Columns) continue;
    for (const auto& [column, description] : *table.Columns) {
      if (!std::string_view(column).ends_with("_id")) continue;
      links.push_back(Link{table.Name, secondToLastPiece(column)});
    }
  }
  return links;
}

}  // namespace korvo
