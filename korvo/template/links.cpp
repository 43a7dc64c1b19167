#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "korvo/template/template.h"

namespace korvo {
namespace {

// One write per line and a flush after it: stdio locks the stream for the
// call, so lines from concurrent callers never interleave, and readers of a
// pipe see each name at once.
void writeLine(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// The text between the last two "_" of the name, or from its start to the
// last "_" when it holds only one.
std::string secondToLastPiece(std::string_view name) {
  const size_t last = name.rfind('_');
  const std::string_view head = name.substr(0, last);
  const size_t before = head.rfind('_');
  return std::string(before == std::string_view::npos ? head
                                                      : head.substr(before + 1));
}

}  // namespace

std::vector<Link> buildLinks(const std::vector<TableInfo>& tables) {
  std::vector<Link> links;
  for (const TableInfo& table : tables) {
    writeLine(table.Name);
    if (!table.Columns) continue;
    for (const auto& [column, description] : *table.Columns) {
      if (!std::string_view(column).ends_with("_id")) continue;
      links.push_back(Link{table.Name, secondToLastPiece(column)});
    }
  }
  return links;
}

}  // namespace korvo
