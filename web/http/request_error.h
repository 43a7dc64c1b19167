// Why the web layer refuses a request before any handler sees it, beyond the
// parser's own errors: as error codes, so that they travel the parser's path
// and come out as one status each.
#ifndef KORVO_WEB_REQUEST_ERROR_H_
#define KORVO_WEB_REQUEST_ERROR_H_

#include <system_error>
#include <type_traits>

#include <boost/system/error_code.hpp>

namespace web {

enum class RequestError {
  kMissingHost = 1,        // HTTP/1.1 without Host: 400
  kDuplicateHost,          // more than one Host: 400
  kObsFold,                // a header line continued on the next: 400
  kBadTransferCoding,      // a malformed Transfer-Encoding, or one that cannot frame the body: 400
  kUnknownTransferCoding,  // a coding other than chunked: 501
  kOverBudget,             // the body budget shared by all connections has no room: 503
};

const boost::system::error_category& RequestErrorCategory();

boost::system::error_code make_error_code(RequestError e);

// The status the answer carries for ec when it is one of the above; 0 for
// any other error.
int RequestErrorStatus(const boost::system::error_code& ec);

}  // namespace web

namespace boost::system {
template <>
struct is_error_code_enum<web::RequestError> : std::true_type {};
}  // namespace boost::system

#endif  // KORVO_WEB_REQUEST_ERROR_H_
