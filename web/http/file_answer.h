// A static file answered from disk: its head (200, 206 for a single byte
// range, 416 for a range past its end) and the bytes to send, read in pieces
// while they are written, never held whole.
#ifndef KORVO_WEB_FILE_ANSWER_H_
#define KORVO_WEB_FILE_ANSWER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

namespace web {

// One satisfiable range of a file of known size, both ends inclusive.
struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;
};

enum class RangeVerdict {
  kWhole,          // no Range, one this server ignores (several ranges, not
                   // bytes, malformed): the whole file, 200
  kPart,           // one satisfiable range: 206
  kUnsatisfiable,  // one well-formed range wholly past the end: 416
};

struct RangeRequest {
  RangeVerdict verdict = RangeVerdict::kWhole;
  ByteRange range;
};

// Judges a Range header value ("bytes=0-99", "bytes=100-", "bytes=-100")
// against a file of size bytes.
RangeRequest ParseRange(std::string_view value, uint64_t size);

// An open file and what of it to send.
class FileAnswer {
 public:
  using Head = boost::beast::http::response<boost::beast::http::empty_body>;

  FileAnswer(FileAnswer&& other) noexcept;
  FileAnswer& operator=(FileAnswer&&) = delete;
  FileAnswer(const FileAnswer&) = delete;
  ~FileAnswer();

  // Opens path and makes the answer for it: the Range value (empty when
  // the request has none) chooses 200, 206 or 416; send_body false (HEAD)
  // sends the head alone. nullopt when the file cannot be opened or is not
  // a regular file.
  static std::optional<FileAnswer> Open(const std::string& path, std::string content_type,
                                        std::string_view range, bool send_body);

  // The status and headers; the caller adds its own (version, keep-alive,
  // Server) before sending.
  Head& head() { return head_; }

  // The selected bytes read whole, for callers without a socket (tests).
  [[nodiscard]] std::string ReadAll() const;

  // Writes the head and then the bytes in pieces of at most 64 KiB on
  // stream, each write given write_timeout; done gets the first error or
  // success. The answer must live until done runs (it is moved into the
  // operation).
  static void Send(boost::beast::tcp_stream& stream, std::shared_ptr<FileAnswer> answer,
                   std::chrono::milliseconds write_timeout,
                   std::function<void(boost::beast::error_code)> done);

 private:
  FileAnswer() = default;

  Head head_;
  int fd_ = -1;
  uint64_t offset_ = 0;
  uint64_t length_ = 0;
};

}  // namespace web

#endif  // KORVO_WEB_FILE_ANSWER_H_
