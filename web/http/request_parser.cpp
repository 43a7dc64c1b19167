#include "web/http/request_parser.h"

#include <exception>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <boost/beast/http/error.hpp>

#include "web/http/request_error.h"
#include "web/http/transfer_coding.h"

namespace web {

namespace http = boost::beast::http;

namespace {

// A complete header in view that continues a line on the next (a line
// starting with a blank or tab). Beast would join such lines silently; a
// proxy in front may read them otherwise, so they are refused.
bool HasObsFold(std::string_view bytes) {
  size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return false;
  for (size_t i = bytes.find("\r\n"); i < end; i = bytes.find("\r\n", i + 2)) {
    char next = bytes[i + 2];
    if (next == ' ' || next == '\t') return true;
  }
  return false;
}

}  // namespace

boost::beast::error_code CheckRequestHead(const http::request_header<>& head) {
  if (head.version() >= 11) {
    auto hosts = head.equal_range(http::field::host);
    auto n = std::distance(hosts.first, hosts.second);
    if (n == 0) return RequestError::kMissingHost;
    if (n > 1) return RequestError::kDuplicateHost;
  }
  auto codings = head.equal_range(http::field::transfer_encoding);
  if (codings.first == codings.second) return {};
  if (head.version() < 11 || head.count(http::field::content_length) > 0) {
    return RequestError::kBadTransferCoding;
  }
  std::vector<std::string_view> values;
  for (auto it = codings.first; it != codings.second; ++it) values.push_back(it->value());
  switch (JudgeTransferCodings(values)) {
    case TransferCodingVerdict::kChunked:
      return {};
    case TransferCodingVerdict::kUnknown:
      return RequestError::kUnknownTransferCoding;
    case TransferCodingVerdict::kMalformed:
      break;
  }
  return RequestError::kBadTransferCoding;
}

void RequestParser::on_header_impl(boost::beast::error_code& ec) { ec = CheckRequestHead(get()); }

boost::beast::error_code FeedParser(RequestParser& parser, boost::beast::flat_buffer& buffer) {
  boost::beast::error_code ec;
  try {
    while (buffer.size() > 0 && !parser.is_done()) {
      if (!parser.is_header_done() &&
          HasObsFold({static_cast<const char*>(buffer.data().data()), buffer.size()})) {
        return RequestError::kObsFold;
      }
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

http::request<http::string_body> TakeRequest(RequestParser& parser) {
  auto parsed = parser.release();
  return http::request<http::string_body>(std::move(parsed.base()), std::move(parsed.body().data));
}

}  // namespace web
