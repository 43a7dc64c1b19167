#include "web/http/file_answer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <sstream>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/write.hpp>

namespace web {

namespace http = boost::beast::http;

namespace {

constexpr size_t kPiece = 64 * 1024;

// Digits alone, to the end of the text: from_chars takes no sign or leading blank for an unsigned
// type, and a value beyond 64 bits is an error too, so "+5", "5x" and an overflow all give
// nullopt.
std::optional<uint64_t> Number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Reads and writes one piece after the other.
class Sender : public std::enable_shared_from_this<Sender> {
 public:
  Sender(boost::beast::tcp_stream& stream, std::shared_ptr<FileAnswer> answer, uint64_t offset,
         uint64_t length, int fd, std::chrono::milliseconds timeout,
         std::function<void(boost::beast::error_code)> done)
      : stream_(stream),
        answer_(std::move(answer)),
        offset_(offset),
        left_(length),
        fd_(fd),
        timeout_(timeout),
        done_(std::move(done)) {}

  void Start(std::string head) {
    // Kept in a member because async_write refers to the bytes without copying them, and they must
    // outlast this call.
    head_ = std::move(head);
    stream_.expires_after(timeout_);
    boost::asio::async_write(stream_, boost::asio::buffer(head_),
                             [self = shared_from_this()](boost::beast::error_code ec, size_t) {
                               if (ec) return self->finish(ec);
                               self->next();
                             });
  }

 private:
  void next() {
    // Reached straight after the head when there is no body to send: an empty file, a HEAD request
    // or a 416.
    if (left_ == 0) return finish({});
    piece_.resize(static_cast<size_t>(std::min<uint64_t>(kPiece, left_)));
    ssize_t n;
    do {
      // Reads at an explicit offset, so the descriptor's own file position plays no part.
      n = ::pread(fd_, piece_.data(), piece_.size(), static_cast<off_t>(offset_));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      // The file shrank or failed under us: the length promised cannot be
      // kept, so the connection must end.
      return finish(n == 0 ? boost::beast::error_code(boost::asio::error::eof)
                           : boost::beast::error_code(errno, boost::system::system_category()));
    }
    // A read may return less than asked; the piece shrinks to what came, and the next round goes
    // on from the new offset. With 100000 bytes left and full reads, the pieces are 65536 and
    // 34464 bytes.
    piece_.resize(static_cast<size_t>(n));
    offset_ += static_cast<uint64_t>(n);
    left_ -= static_cast<uint64_t>(n);
    stream_.expires_after(timeout_);
    // The captured self keeps this object, and with it the piece being written, alive until the
    // handler has run; the next read waits for that, so one buffer is enough.
    boost::asio::async_write(stream_, boost::asio::buffer(piece_),
                             [self = shared_from_this()](boost::beast::error_code ec, size_t) {
                               if (ec) return self->finish(ec);
                               self->next();
                             });
  }

  void finish(boost::beast::error_code ec) {
    // The write timer must not stay armed on a stream that the callback may go on using.
    stream_.expires_never();
    auto done = std::move(done_);
    // Lets go of the answer before the callback runs, which closes the file if this was the last
    // reference.
    answer_.reset();
    done(ec);
  }

  boost::beast::tcp_stream& stream_;
  std::shared_ptr<FileAnswer> answer_;
  uint64_t offset_;
  uint64_t left_;
  int fd_;
  std::chrono::milliseconds timeout_;
  std::function<void(boost::beast::error_code)> done_;
  std::string head_;
  std::vector<char> piece_;
};

}  // namespace

RangeRequest ParseRange(std::string_view value, uint64_t size) {
  RangeRequest whole;
  value = Trim(value);
  constexpr std::string_view kUnit = "bytes=";
  if (value.size() < kUnit.size()) return whole;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(value[i])) != kUnit[i]) return whole;
  }
  std::string_view range = Trim(value.substr(kUnit.size()));
  // Several ranges may be answered with the whole file, which is simpler
  // for clients than multipart/byteranges and cannot be made to cost more.
  if (range.find(',') != std::string_view::npos) return whole;
  size_t dash = range.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view a = Trim(range.substr(0, dash)), b = Trim(range.substr(dash + 1));
  RangeRequest out;
  if (a.empty()) {  // the last b bytes
    auto n = Number(b);
    if (!n) return whole;
    if (*n == 0 || size == 0) return {RangeVerdict::kUnsatisfiable, {}};
    // For size 1000, "bytes=-100" gives 900 to 999, and "bytes=-5000" is cut to the whole file, 0
    // to 999, still answered as a part.
    out.range = {size - std::min(*n, size), size - 1};
  } else {
    auto first = Number(a);
    if (!first) return whole;
    // An open end becomes the largest value and is cut to the last byte below: "bytes=100-" of
    // 1000 bytes gives 100 to 999.
    std::optional<uint64_t> last = b.empty() ? std::optional<uint64_t>(UINT64_MAX) : Number(b);
    if (!last || *last < *first) return whole;
    // This also catches an empty file, whatever first is, so size - 1 below cannot wrap round.
    if (*first >= size) return {RangeVerdict::kUnsatisfiable, {}};
    out.range = {*first, std::min(*last, size - 1)};
  }
  out.verdict = RangeVerdict::kPart;
  return out;
}

FileAnswer::FileAnswer(FileAnswer&& other) noexcept
    : head_(std::move(other.head_)),
      fd_(std::exchange(other.fd_, -1)),
      offset_(other.offset_),
      length_(other.length_) {}

FileAnswer::~FileAnswer() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<FileAnswer> FileAnswer::Open(const std::string& path, std::string content_type,
                                           std::string_view range, bool send_body) {
  FileAnswer a;
  a.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (a.fd_ < 0) return std::nullopt;
  struct stat st {};
  // Returning here still closes the file, through the destructor of a.
  if (::fstat(a.fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  RangeRequest r = range.empty() ? RangeRequest{} : ParseRange(range, size);
  a.head_.set(http::field::accept_ranges, "bytes");
  switch (r.verdict) {
    case RangeVerdict::kWhole:
      a.head_.result(http::status::ok);
      a.length_ = size;
      break;
    case RangeVerdict::kPart:
      a.head_.result(http::status::partial_content);
      a.offset_ = r.range.first;
      // Both ends are inclusive, hence the one added: 0 to 99 is 100 bytes.
      a.length_ = r.range.last - r.range.first + 1;
      a.head_.set(http::field::content_range, "bytes " + std::to_string(r.range.first) + "-" +
                                                  std::to_string(r.range.last) + "/" +
                                                  std::to_string(size));
      break;
    case RangeVerdict::kUnsatisfiable:
      a.head_.result(http::status::range_not_satisfiable);
      a.head_.set(http::field::content_range, "bytes */" + std::to_string(size));
      a.length_ = 0;
      content_type.clear();
      break;
  }
  if (!content_type.empty()) a.head_.set(http::field::content_type, content_type);
  a.head_.content_length(a.length_);
  // Comes after Content-Length is set: a HEAD answer states the length that a GET would send, but
  // has no bytes to write.
  if (!send_body) a.length_ = 0;
  return a;
}

std::string FileAnswer::ReadAll() const {
  std::string out(static_cast<size_t>(length_), '\0');
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset_ + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

void FileAnswer::Send(boost::beast::tcp_stream& stream, std::shared_ptr<FileAnswer> answer,
                      std::chrono::milliseconds write_timeout,
                      std::function<void(boost::beast::error_code)> done) {
  std::ostringstream head;
  head << answer->head_.base();
  // Copied out first because answer is moved from in the call below, where the order in which
  // arguments are evaluated is not fixed.
  const uint64_t offset = answer->offset_, length = answer->length_;
  const int fd = answer->fd_;
  std::make_shared<Sender>(stream, std::move(answer), offset, length, fd, write_timeout,
                           std::move(done))
      ->Start(head.str());
}

}  // namespace web
