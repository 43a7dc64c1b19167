// A small HTTP/1.1 client for tests against the running korvo-ws: one
// keep-alive connection to 127.0.0.1:<port>, reopened when the server has
// closed it, and a cookie jar fed by Set-Cookie answers.
#ifndef KORVO_TESTS_SUPPORT_HTTP_CLIENT_H_
#define KORVO_TESTS_SUPPORT_HTTP_CLIENT_H_

#include <map>
#include <memory>
#include <string>

namespace testsupport {

struct HttpResponse {
  // 0 when no answer could be read; then error says why.
  int status = 0;
  // Header names in lower case; a repeated header keeps its last value,
  // except set-cookie, whose values are joined by "\n".
  std::map<std::string, std::string> headers;
  std::string body;
  std::string error;

  // The header value, "" when absent; name in any case.
  std::string Header(const std::string& name) const;
};

class HttpClient {
 public:
  explicit HttpClient(int port, double timeout_s = 30);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request on the kept connection. Adds Host, Content-Length
  // (when there is a body or the method is not GET/HEAD) and Cookie (from the
  // jar, unless headers carries its own "Cookie").
  HttpResponse Request(const std::string& method, const std::string& target,
                       const std::string& body = "",
                       const std::map<std::string, std::string>& headers = {});
  HttpResponse Get(const std::string& target);
  HttpResponse Post(const std::string& target, const std::string& body,
                    const std::string& content_type = "application/json");

  // Opens a fresh connection, sends bytes as they stand, and returns whatever
  // the server sent until it closed the connection or timeout_s passed.
  std::string Raw(const std::string& bytes, double timeout_s = 5);

  // The cookie jar: name to value.
  std::map<std::string, std::string>& cookies() { return cookies_; }
  void ClearCookies() { cookies_.clear(); }

  // How many TCP connections this client has opened for Request so far
  // (keep-alive means it stays at 1).
  int connections_opened() const { return connections_opened_; }
  // Drops the kept connection; the next Request opens a new one.
  void Disconnect();

 private:
  struct Conn;
  int port_;
  double timeout_s_;
  std::unique_ptr<Conn> conn_;
  std::map<std::string, std::string> cookies_;
  int connections_opened_ = 0;
};

}  // namespace testsupport

#endif  // KORVO_TESTS_SUPPORT_HTTP_CLIENT_H_
