#include "web/request_parser.h"

#include <exception>
#include <stdexcept>

#include <boost/beast/http/error.hpp>

namespace web {

namespace http = boost::beast::http;

boost::beast::error_code FeedParser(RequestParser& parser, boost::beast::flat_buffer& buffer) {
  boost::beast::error_code ec;
  try {
    while (buffer.size() > 0 && !parser.is_done()) {
      size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == http::error::need_more) return {};
      if (ec || used == 0) return ec;
    }
  } catch (const std::length_error&) {
    // Beast does not apply the header limit to trailer fields and throws
    // when one passes what its field storage can hold.
    return http::error::header_limit;
  } catch (const std::exception&) {
    return http::error::bad_value;
  }
  return ec;
}

bool Stalled(const RequestParser& parser, const boost::beast::flat_buffer& buffer) {
  return !parser.is_done() && buffer.size() >= buffer.max_size();
}

}  // namespace web
