#include "web/http/request_reader.h"

#include <algorithm>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

RequestReader::RequestReader(SocketTurn& turn, const Limits& limits, BodyBudget& budget,
                             std::string client)
    : turn_(turn),
      limits_(limits),
      budget_(budget),
      client_(std::move(client)),
      buffer_(limits.header_limit + kReadSlack) {}

size_t RequestReader::ReadSize() const {
  return std::min<size_t>(kReadSlack, buffer_.max_size() - buffer_.size());
}

void RequestReader::Read(std::shared_ptr<Events> events) {
  if (buffer_.size() > 0) return startRequest(std::move(events));
  waitForFirstByte(std::move(events));
}

void RequestReader::waitForFirstByte(std::shared_ptr<Events> events) {
  idle_ = true;
  beast::tcp_stream& stream = turn_.Io();
  stream.expires_after(limits_.idle_timeout);
  stream.async_read_some(buffer_.prepare(ReadSize()),
                         [this, events](beast::error_code ec, size_t n) {
                           idle_ = false;
                           if (ec) return events->OnGone();
                           buffer_.commit(n);
                           startRequest(events);
                         });
}

void RequestReader::startRequest(std::shared_ptr<Events> events) {
  deadline_ = std::chrono::steady_clock::now() + limits_.request_timeout;
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(limits_.header_limit));
  parser_->body_limit(limits_.body_limit);
  parser_->eager(true);
  lease_ = BodyLease(budget_, client_);
  parser_->get().body().lease = &lease_;
  continue_sent_ = false;
  parseBuffered(std::move(events));
}

// Every byte goes through FeedParser, never through Beast's own read loops:
// those let parser faults escape as exceptions and grow the buffer without
// bound.
void RequestReader::parseBuffered(std::shared_ptr<Events> events) {
  if (auto ec = FeedParser(*parser_, buffer_)) return failed(events, ec);
  if (parser_->is_done()) {
    turn_.Io().expires_never();
    Request req = TakeRequest(*parser_);
    parser_.reset();
    return events->OnRequest(std::move(req));
  }
  if (Stalled(*parser_, buffer_)) return failed(events, http::error::header_limit);
  if (parser_->is_header_done() && !continue_sent_ &&
      beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
    return sendContinue(std::move(events));
  }
  readMore(std::move(events));
}

void RequestReader::sendContinue(std::shared_ptr<Events> events) {
  continue_sent_ = true;
  static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  beast::tcp_stream& stream = turn_.Io();
  stream.expires_at(deadline_);
  asio::async_write(stream, asio::buffer(kContinue), [this, events](beast::error_code e, size_t) {
    if (e) return events->OnGone();
    readMore(events);
  });
}

void RequestReader::readMore(std::shared_ptr<Events> events) {
  beast::tcp_stream& stream = turn_.Io();
  stream.expires_at(deadline_);
  stream.async_read_some(buffer_.prepare(ReadSize()),
                         [this, events](beast::error_code ec, size_t n) {
                           if (ec) return events->OnGone();
                           buffer_.commit(n);
                           parseBuffered(events);
                         });
}

void RequestReader::failed(const std::shared_ptr<Events>& events, beast::error_code ec) {
  UnreadRest rest;
  if (parser_ && parser_->is_header_done()) {
    rest.header_done = true;
    rest.chunked = parser_->chunked();
    if (!rest.chunked) {
      if (auto left = parser_->content_length_remaining()) rest.length = *left;
    }
  }
  parser_.reset();
  lease_.Release();
  events->OnReadError(ec, rest);
}

}  // namespace web
