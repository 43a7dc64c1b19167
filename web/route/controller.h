// Controllers, route records and namespaces: how the service tells the web
// layer which handler serves which method and path.
#ifndef KORVO_WEB_CONTROLLER_H_
#define KORVO_WEB_CONTROLLER_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "web/route/context.h"

namespace web {

// Base of every controller. A fresh instance serves one request.
class Controller {
 public:
  virtual ~Controller() = default;

  void Init(Context& ctx) { ctx_ = &ctx; }

  // The targets of a POST whose query or form carries "_method" with the
  // value "PUT" or "DELETE". Unless a controller overrides them they answer
  // status 405 with the plain text "Method Not Allowed".
  virtual void Put();
  virtual void Delete();

 protected:
  Context& Ctx() { return *ctx_; }

 private:
  Context* ctx_ = nullptr;
};

// One route: controller, handler method name, path pattern relative to the
// controller's namespace (named parameters ":name" take one whole segment),
// and the one HTTP method it answers.
struct RouteRecord {
  std::string controller;
  std::string handler;
  std::string pattern;
  std::string method;
  std::function<std::unique_ptr<Controller>()> make;
  std::function<void(Controller&)> invoke;
};

template <class C>
RouteRecord Route(std::string controller, std::string handler, std::string pattern,
                  std::string method, void (C::*fn)()) {
  return RouteRecord{std::move(controller),
                     std::move(handler),
                     std::move(pattern),
                     std::move(method),
                     [] { return std::make_unique<C>(); },
                     [fn](Controller& c) { (static_cast<C&>(c).*fn)(); }};
}

// Runs before route lookup; answering (Context::Abort) ends the request.
using Filter = std::function<void(Context&)>;

// A path prefix with its "before" filters, route records and children.
class Namespace {
 public:
  explicit Namespace(std::string prefix) : prefix_(std::move(prefix)) {}

  // The filter runs for the prefix itself, prefix + "/" and every path below,
  // whether or not a route matches there.
  Namespace& Before(Filter filter) {
    filters_.push_back(std::move(filter));
    return *this;
  }
  Namespace& Include(std::vector<RouteRecord> records) {
    for (auto& r : records) records_.push_back(std::move(r));
    return *this;
  }
  Namespace& Add(Namespace child) {
    children_.push_back(std::move(child));
    return *this;
  }

  const std::string& prefix() const { return prefix_; }
  const std::vector<Filter>& filters() const { return filters_; }
  const std::vector<RouteRecord>& records() const { return records_; }
  const std::vector<Namespace>& children() const { return children_; }

 private:
  std::string prefix_;
  std::vector<Filter> filters_;
  std::vector<RouteRecord> records_;
  std::vector<Namespace> children_;
};

}  // namespace web

#endif  // KORVO_WEB_CONTROLLER_H_
