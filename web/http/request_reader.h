// Reads a connection's requests one at a time: waits for a request's first
// byte (between requests a connection may idle for longer than a request
// may take to arrive), then reads its head and body within the request
// timeout, answering "100 Continue" when asked. On the I/O thread only.
#ifndef KORVO_WEB_HTTP_REQUEST_READER_H_
#define KORVO_WEB_HTTP_REQUEST_READER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "web/http/body_budget.h"
#include "web/http/request_parser.h"
#include "web/http/socket_turn.h"

namespace web {

class RequestReader {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  struct Limits {
    size_t header_limit = 64 * 1024;
    uint64_t body_limit = 64 << 20;
    std::chrono::milliseconds request_timeout{30000};
    std::chrono::milliseconds idle_timeout{60000};
  };

  // What is known of the bytes still to come of a request whose read failed.
  struct UnreadRest {
    bool header_done = false;
    bool chunked = false;
    std::optional<uint64_t> length;  // of a declared body still to come
  };

  // What the reader found; the connection implements it.
  class Events {
   public:
    virtual ~Events() = default;
    virtual void OnRequest(Request req) = 0;
    // The request cannot be read as sent (malformed, past a limit).
    virtual void OnReadError(boost::beast::error_code ec, UnreadRest rest) = 0;
    // The client closed, reset or took too long: nothing to answer.
    virtual void OnGone() = 0;
  };

  RequestReader(SocketTurn& turn, const Limits& limits, BodyBudget& budget, std::string client);

  // Reads the next request and tells events (kept alive until then).
  void Read(std::shared_ptr<Events> events);
  // True while waiting for a request's first byte.
  bool Idle() const { return idle_; }
  // Bytes read beyond the request (a next one, or what a linger drops).
  boost::beast::flat_buffer& Buffer() { return buffer_; }
  // The body-budget share of the request last read; released once it is
  // answered.
  void ReleaseBody() { lease_.Release(); }
  // That share, for what decoding the body makes (Context::ChargeBody).
  BodyLease* Lease() { return &lease_; }
  // What one read may take into the buffer now.
  size_t ReadSize() const;

 private:
  void waitForFirstByte(std::shared_ptr<Events> events);
  void startRequest(std::shared_ptr<Events> events);
  void parseBuffered(std::shared_ptr<Events> events);
  void readMore(std::shared_ptr<Events> events);
  void sendContinue(std::shared_ptr<Events> events);
  void failed(const std::shared_ptr<Events>& events, boost::beast::error_code ec);

  SocketTurn& turn_;
  const Limits limits_;
  BodyBudget& budget_;
  const std::string client_;  // the peer's address, for its share of the budget
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  BodyLease lease_;                                 // the body budget the request being read holds
  std::chrono::steady_clock::time_point deadline_;  // of the request being read
  bool continue_sent_ = false;
  bool idle_ = false;
};

}  // namespace web

#endif  // KORVO_WEB_HTTP_REQUEST_READER_H_
