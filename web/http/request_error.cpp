#include "web/http/request_error.h"

#include <string>

namespace web {

namespace {

class Category : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "korvo.request"; }
  std::string message(int ev) const override {
    switch (static_cast<RequestError>(ev)) {
      case RequestError::kMissingHost:
        return "request without Host";
      case RequestError::kDuplicateHost:
        return "request with more than one Host";
      case RequestError::kObsFold:
        return "folded header line";
      case RequestError::kBadTransferCoding:
        return "malformed Transfer-Encoding";
      case RequestError::kUnknownTransferCoding:
        return "unknown transfer coding";
      case RequestError::kOverBudget:
        return "request bodies over budget";
    }
    return "request error";
  }
};

}  // namespace

const boost::system::error_category& RequestErrorCategory() {
  // One shared instance, because categories without an id compare by address.
  static const Category category;
  return category;
}

boost::system::error_code make_error_code(RequestError e) {
  return {static_cast<int>(e), RequestErrorCategory()};
}

int RequestErrorStatus(const boost::system::error_code& ec) {
  if (ec.category() != RequestErrorCategory()) return 0;
  switch (static_cast<RequestError>(ec.value())) {
    case RequestError::kUnknownTransferCoding:
      return 501;
    case RequestError::kOverBudget:
      return 503;
    default:
      return 400;
  }
}

}  // namespace web
