// Statement text of the schema changes. Pure text, never fails; kept apart
// from the code that runs it so that it can be checked without a server.
#ifndef KORVO_SCHEMA_SQL_INTERNAL_H_
#define KORVO_SCHEMA_SQL_INTERNAL_H_

#include <string>
#include <string_view>
#include <vector>

#include "korvo/pg.h"

namespace korvo::schemasql {

// The type text of a description string: everything before the first "|".
std::string_view DescriptionType(std::string_view description);

// True when the description holds a "|"; then *comment is the text between
// the first "|" and the next one (or the end).
bool DescriptionComment(std::string_view description, std::string* comment);

// "create table NAME ( DEF,DEF )" with the columns in ascending name order:
// "id" (exactly) gives "id SERIAL PRIMARY KEY", every other column its name,
// a blank and its type text. No columns give "create table NAME ( )".
std::string CreateTable(const TableInfo& t);

// "COMMENT ON COLUMN TABLE.COLUMN IS " and Quote(comment).
std::string CommentOnColumn(std::string_view table, std::string_view column,
                            std::string_view comment);

// One COMMENT ON COLUMN statement per column whose description holds a "|"
// ("id" included), in ascending name order.
std::vector<std::string> CreateTableComments(const TableInfo& t);

}  // namespace korvo::schemasql

#endif  // KORVO_SCHEMA_SQL_INTERNAL_H_
