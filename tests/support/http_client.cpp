#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <limits>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char above 0x7F can be.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::chrono::steady_clock::duration Seconds(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(s));
}

}  // namespace

std::string HttpResponse::Header(const std::string& name) const {
  auto it = headers.find(Lower(name));
  return it == headers.end() ? std::string() : it->second;
}

// What must outlive a single request. A read may take in bytes past the end of one answer, and
// buffer keeps them for the next read on the same stream. requests tells a new connection from a
// reused one.
struct HttpClient::Conn {
  asio::io_context ioc;
  beast::tcp_stream stream{ioc};
  beast::flat_buffer buffer;
  int requests = 0;

  // Runs the queued operation until it completes or the time is up.
  bool RunFor(double timeout_s) {
    // An io_context that has run out of work stays stopped, and run_for would return at once
    // without this restart.
    ioc.restart();
    ioc.run_for(Seconds(timeout_s));
    // Not stopped means that the time ran out with the operation still pending. Closing the socket
    // cancels it, and the second run lets its handler finish while the caller's locals, which it
    // holds by reference, still exist.
    if (!ioc.stopped()) {
      beast::error_code ignored;
      stream.socket().close(ignored);
      ioc.restart();
      ioc.run();
      return false;
    }
    return true;
  }
};

HttpClient::HttpClient(int port, double timeout_s) : port_(port), timeout_s_(timeout_s) {}

HttpClient::~HttpClient() = default;

void HttpClient::Disconnect() { conn_.reset(); }

HttpResponse HttpClient::Request(const std::string& method, const std::string& target,
                                 const std::string& body,
                                 const std::map<std::string, std::string>& headers) {
  http::request<http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
  bool has_cookie_header = false;
  bool has_length = false;
  for (const auto& [k, v] : headers) {
    std::string lk = Lower(k);
    if (lk == "cookie") has_cookie_header = true;
    if (lk == "content-length" || lk == "transfer-encoding") has_length = true;
    req.insert(k, v);
  }
  if (!has_cookie_header && !cookies_.empty()) {
    std::string c;
    for (const auto& [k, v] : cookies_) {
      if (!c.empty()) c += "; ";
      c += k + "=" + v;
    }
    req.set(http::field::cookie, c);
  }
  req.body() = body;
  if (!has_length && (!body.empty() || (method != "GET" && method != "HEAD"))) {
    req.set(http::field::content_length, std::to_string(body.size()));
  }

  HttpResponse out;
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool reused = conn_ && conn_->requests > 0;
    if (!conn_) {
      conn_ = std::make_unique<Conn>();
      beast::error_code ec;
      conn_->stream.async_connect(
          tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)),
          [&](beast::error_code e) { ec = e; });
      if (!conn_->RunFor(timeout_s_) || ec) {
        out.error = "connect: " + (ec ? ec.message() : std::string("timeout"));
        conn_.reset();
        return out;
      }
      ++connections_opened_;
    }
    Conn& c = *conn_;
    ++c.requests;
    beast::error_code ec;
    http::async_write(c.stream, req, [&](beast::error_code e, std::size_t) { ec = e; });
    bool done = c.RunFor(timeout_s_);
    http::response_parser<http::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.header_limit(1 << 20);
    if (method == "HEAD") parser.skip(true);
    if (done && !ec) {
      http::async_read(c.stream, c.buffer, parser,
                       [&](beast::error_code e, std::size_t) { ec = e; });
      done = c.RunFor(timeout_s_);
    }
    if (!done) {
      out.error = "timeout";
      conn_.reset();
      return out;
    }
    if (ec) {
      conn_.reset();
      // A kept connection the server closed meanwhile: try once afresh.
      if (reused && attempt == 0 &&
          (ec == http::error::end_of_stream || ec == asio::error::eof ||
           ec == asio::error::connection_reset || ec == asio::error::broken_pipe)) {
        continue;
      }
      out.error = ec.message();
      return out;
    }
    auto res = parser.release();
    out.status = static_cast<int>(res.result_int());
    for (const auto& f : res) {
      std::string name = Lower(std::string(f.name_string()));
      std::string value(f.value());
      if (name == "set-cookie") {
        auto& slot = out.headers[name];
        slot += slot.empty() ? value : "\n" + value;
        auto eq = value.find('=');
        if (eq != std::string::npos) {
          auto semi = value.find(';');
          cookies_[value.substr(0, eq)] =
              value.substr(eq + 1, semi == std::string::npos ? std::string::npos : semi - eq - 1);
        }
      } else {
        out.headers[name] = value;
      }
    }
    out.body = std::move(res.body());
    if (!res.keep_alive()) conn_.reset();
    return out;
  }
  return out;
}

HttpResponse HttpClient::Get(const std::string& target) { return Request("GET", target); }

HttpResponse HttpClient::Post(const std::string& target, const std::string& body,
                              const std::string& content_type) {
  return Request("POST", target, body, {{"Content-Type", content_type}});
}

std::string HttpClient::Raw(const std::string& bytes, double timeout_s) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
      // would end the test process. A failed send only leaves the loop, so an answer sent before
      // that can still be read.
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    auto deadline = std::chrono::steady_clock::now() + Seconds(timeout_s);
    char buf[65536];
    for (;;) {
      // Worked out anew on each pass, so the limit covers the whole answer and not each chunk.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left));
      if (r <= 0) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

}  // namespace testsupport
