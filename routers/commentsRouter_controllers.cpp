#include "routers/commentsRouter_controllers.h"

#include "controllers/login.h"
#include "controllers/schema.h"
#include "controllers/table.h"

namespace routers {

using controllers::LoginController;
using controllers::SchemaController;
using controllers::TableController;

std::vector<web::RouteRecord> LoginControllerRoutes() {
  return {
      web::Route("LoginController", "AddUser", "/adduser", "POST", &LoginController::AddUser),
      web::Route("LoginController", "Login", "/login", "POST", &LoginController::Login),
      web::Route("LoginController", "Logout", "/logout", "POST", &LoginController::Logout),
  };
}

std::vector<web::RouteRecord> SchemaControllerRoutes() {
  return {
      web::Route("SchemaController", "GetTable", "/", "GET", &SchemaController::GetTable),
      web::Route("SchemaController", "GetSchema", "/:table", "GET", &SchemaController::GetSchema),
  };
}

std::vector<web::RouteRecord> TableControllerRoutes() {
  return {
      web::Route("TableController", "Put", "/:table", "PUT", &TableController::Put),
      web::Route("TableController", "Delete", "/:table", "DELETE", &TableController::Delete),
      web::Route("TableController", "GetAllTable", "/:table", "GET", &TableController::GetAllTable),
      web::Route("TableController", "TablePost", "/:table", "POST", &TableController::TablePost),
      web::Route("TableController", "GetAllTableColumn", "/:table/:columns", "GET",
                 &TableController::GetAllTableColumn),
      web::Route("TableController", "GetAllTableColumnRestriction", "/:table/:columns/:restriction",
                 "GET", &TableController::GetAllTableColumnRestriction),
      web::Route("TableController", "GetAllTableColumnRestrictionSortkeys",
                 "/:table/:columns/:restriction/:sortkeys", "GET",
                 &TableController::GetAllTableColumnRestrictionSortkeys),
      web::Route("TableController", "GetAllTableColumnRestrictionSortkeysDir",
                 "/:table/:columns/:restriction/:sortkeys/:dir", "GET",
                 &TableController::GetAllTableColumnRestrictionSortkeysDir),
  };
}

}  // namespace routers
