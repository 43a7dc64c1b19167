// The table routes under /v1/t (guarded by FilterUser): six ways to read
// rows, and single-row writes.
#ifndef KORVO_CONTROLLERS_TABLE_H_
#define KORVO_CONTROLLERS_TABLE_H_

#include <string>
#include <vector>

#include "json/decode_bound.h"
#include "web/route/controller.h"

namespace controllers {

// The body of POST /v1/t/:table. Keys are matched without regard to case;
// Table is decoded but the table always comes from the path.
struct TableQuery {
  std::string Table;
  std::string Columns;
  std::string Restriction;
  std::string Sortkeys;
  std::string Direction;
};

// Malformed bodies give empty fields.
// Within the bound of json/decode_bound.h, charge asked for what is held.
TableQuery DecodeTableQuery(std::string_view body, jsonio::Charge charge = {});

class TableController : public web::Controller {
 public:
  // Reads answer the rows, null when there are none, or {"error": text}
  // when the read fails; always status 200.
  void GetAllTable();
  void GetAllTableColumn();
  void GetAllTableColumnRestriction();
  void GetAllTableColumnRestrictionSortkeys();
  void GetAllTableColumnRestrictionSortkeysDir();
  void TablePost();

  // Inserts (no "id") or updates one row: {"uid": id}, status 200 or 400.
  void Put() override;
  // Deletes the row whose id is the body's "id": "delete success!" (200), or
  // the error object with status 400 when the statement fails.
  void Delete() override;

 private:
  void Read(const std::vector<std::string>& columns, const std::string& restriction,
            const std::vector<std::string>& sortkeys, const std::string& dir, bool print_rows);
};

}  // namespace controllers

#endif  // KORVO_CONTROLLERS_TABLE_H_
