// The body writer a handler gets from Context::StreamBody: the one piece of
// the wire that the route layer sees.
#ifndef KORVO_WEB_HTTP_BODY_WRITER_H_
#define KORVO_WEB_HTTP_BODY_WRITER_H_

#include <string_view>

namespace web {

class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  // Appends to the body; may wait while the client is slow. False once the
  // client has gone or the answer was cut: the rest need not be made.
  virtual bool Write(std::string_view bytes) = 0;
  // True once the status and headers have gone out: from then on a failure
  // can only cut the answer.
  virtual bool Started() const = 0;
  // Ends the answer as an incomplete message: no terminating chunk, and the
  // connection is reset, so that the client cannot take the body for whole.
  virtual void Cut() = 0;
};

}  // namespace web

#endif  // KORVO_WEB_HTTP_BODY_WRITER_H_
