// Feeding received bytes to the HTTP request parser, apart from the socket so
// that the connection and the fuzz target run the same code.
#ifndef KORVO_WEB_REQUEST_PARSER_H_
#define KORVO_WEB_REQUEST_PARSER_H_

#include <cstddef>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "web/http/request_body.h"

namespace web {

// Beast's request parser with this server's checks of the head, made once
// the header is complete and before any body byte is taken: HTTP/1.1 needs
// exactly one Host; a Transfer-Encoding must be chunked alone (kUnknown...
// or kBadTransferCoding otherwise, see request_error.h), never beside a
// Content-Length and never in HTTP/1.0.
class RequestParser : public boost::beast::http::request_parser<BudgetedBody> {
 private:
  void on_header_impl(boost::beast::error_code& ec) override;
};

// The head checks of RequestParser on their own.
[[nodiscard]] boost::beast::error_code CheckRequestHead(
    const boost::beast::http::request_header<>& head);

// Bytes a connection buffers beyond the header limit: enough for one read,
// and the bound on a chunk line or the trailers, which the parser needs whole.
constexpr size_t kReadSlack = 16 * 1024;

// Puts what buffer holds into parser and consumes what it took. Never
// throws: a fault inside the parser (a field it cannot hold) comes back as
// header_limit, any other as bad_value; a header holding a folded line
// (obs-fold) as RequestError::kObsFold. need_more is not an error: the
// result is empty then, and the caller reads more unless the buffer is full,
// which Stalled() tells.
[[nodiscard]] boost::beast::error_code FeedParser(RequestParser& parser,
                                                  boost::beast::flat_buffer& buffer);

// True when the buffer is at its bound and the parser cannot go on with what
// it holds: a header, chunk line or trailer larger than the connection keeps.
bool Stalled(const RequestParser& parser, const boost::beast::flat_buffer& buffer);

// The parsed request with its body as a plain string (no copy of the body).
boost::beast::http::request<boost::beast::http::string_body> TakeRequest(RequestParser& parser);

}  // namespace web

#endif  // KORVO_WEB_REQUEST_PARSER_H_
