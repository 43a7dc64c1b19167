// Feeding received bytes to the HTTP request parser, apart from the socket so
// that the connection and the fuzz target run the same code.
#ifndef KORVO_WEB_REQUEST_PARSER_H_
#define KORVO_WEB_REQUEST_PARSER_H_

#include <cstddef>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace web {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Bytes a connection buffers beyond the header limit: enough for one read,
// and the bound on a chunk line or the trailers, which the parser needs whole.
constexpr size_t kReadSlack = 16 * 1024;

// Puts what buffer holds into parser and consumes what it took. Never
// throws: a fault inside the parser (a field it cannot hold) comes back as
// header_limit, any other as bad_value. need_more is not an error: the
// result is empty then, and the caller reads more unless the buffer is full,
// which Stalled() tells.
[[nodiscard]] boost::beast::error_code FeedParser(RequestParser& parser,
                                                  boost::beast::flat_buffer& buffer);

// True when the buffer is at its bound and the parser cannot go on with what
// it holds: a header, chunk line or trailer larger than the connection keeps.
bool Stalled(const RequestParser& parser, const boost::beast::flat_buffer& buffer);

}  // namespace web

#endif  // KORVO_WEB_REQUEST_PARSER_H_
