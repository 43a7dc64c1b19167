// Filtered reads.
#include <string>

#include "korvo/log_internal.h"
#include "korvo/pg.h"

namespace korvo {

std::string buildSelect(const TableInfo& table, const std::string& key,
                        const std::vector<std::string>& columns, const std::string& restriction,
                        const std::vector<std::string>& sortkeys,
                        const std::vector<std::string>& dir) {
  std::string q;
  size_t size = 32 + table.Name.size() + key.size() + restriction.size();
  for (const std::string& c : columns) size += c.size() + 1;
  for (const std::string& s : sortkeys) size += s.size() + 1;
  if (!dir.empty()) size += dir.front().size();
  q.reserve(size);
  q.append("select ");
  bool first = true;
  for (const std::string& c : columns) {
    if (!first) q.push_back(',');
    first = false;
    q.append(c);
  }
  if (!key.empty()) {
    if (!first) q.push_back(',');
    q.append(key);
  }
  q.append(" from ");
  q.append(table.Name);
  if (!restriction.empty()) {
    q.append(" where ");
    q.append(restriction);
  }
  if (!sortkeys.empty() && !sortkeys.front().empty()) {
    q.append(" order by ");
    for (size_t i = 0; i < sortkeys.size(); ++i) {
      if (i > 0) q.push_back(',');
      q.append(sortkeys[i]);
    }
  }
  if (!dir.empty()) {
    q.push_back(' ');
    q.append(dir.front());
  }
  return q;
}

std::string AppendPage(std::string statement, const ReadPage& page) {
  if (page.limit) {
    statement.append(" limit ");
    statement.append(std::to_string(*page.limit));
  }
  if (page.offset) {
    statement.append(" offset ");
    statement.append(std::to_string(*page.offset));
  }
  return statement;
}

// Over the select list too: a set-returning function there changes how many
// rows the read gives.
std::string buildCount(const TableInfo& table, const std::vector<std::string>& columns,
                       const std::string& restriction) {
  return "select count(*) from (" + buildSelect(table, "", columns, restriction, {}, {}) +
         ") as counted";
}

base::Result<OptionalRows> TableInfo::GetAssociativeArray(const std::vector<std::string>& columns,
                                                          const std::string& restriction,
                                                          const std::vector<std::string>& sortkeys,
                                                          const std::string& dir) const {
  std::string statement = buildSelect(*this, "", columns, restriction, sortkeys, {dir});
  base::Result<OptionalRows> result;
  if (db_ == nullptr) {
    result.error = internal::NoHandleError(Name);
  } else {
    result = db_->query(statement, /*readOnly=*/true);
  }
  if (result.error) internal::LogFailed(result.error, statement);
  return result;
}

}  // namespace korvo
