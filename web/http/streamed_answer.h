// Answers whose body a handler makes while it is sent: the first piece is
// buffered, so that a short body still goes out with its Content-Length;
// a longer one goes out chunked (HTTP/1.1) or ended by closing the
// connection (HTTP/1.0), through a bounded queue between the handler's worker
// and the connection's I/O thread.
#ifndef KORVO_WEB_STREAMED_ANSWER_H_
#define KORVO_WEB_STREAMED_ANSWER_H_

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "web/http/body_writer.h"
#include "web/http/compression.h"
#include "web/http/departure.h"
#include "web/http/socket_turn.h"
#include "web/http/stream_slots.h"
#include "web/http/worker_pool.h"

namespace web {

struct StreamLimits {
  // A body up to this size goes out whole with its Content-Length.
  size_t first_buffer = 64 * 1024;
  // Body bytes made but not yet taken by the socket; the handler waits
  // beyond it, so a slow client slows its query down.
  size_t pending_limit = 1 << 20;
  // A client that takes no byte for this long is dropped.
  std::chrono::milliseconds send_timeout{60000};
};

class StreamedAnswer final : public BodyWriter,
                             public std::enable_shared_from_this<StreamedAnswer> {
 public:
  using Head = boost::beast::http::response<boost::beast::http::string_body>;
  // keep_alive: the connection may serve another request.
  using Done = std::function<void(boost::system::error_code ec, bool keep_alive)>;

  // How a stream waits for a slow client: without a worker (Away from
  // pool) while it holds one of slots, taken when the status goes out. Either
  // may be null: then the stream waits on its worker, as it does where no
  // slot was free.
  struct Waiting {
    std::weak_ptr<WorkerPool> pool;
    StreamSlots* slots = nullptr;
  };

  // An answer that never leaves its first buffer, for Dispatch without a
  // connection.
  StreamedAnswer() = default;
  // owner keeps the connection (and socket) alive while bytes are on their
  // way. The worker that makes the body holds turn until the stream starts;
  // from then on the I/O thread does.
  StreamedAnswer(SocketTurn& turn, std::shared_ptr<void> owner, const StreamLimits& limits,
                 unsigned version, bool keep_alive, std::shared_ptr<Departure> departure,
                 Waiting waiting);
  ~StreamedAnswer() override;

  // Worker side, before the first Write: makes the status and headers when
  // the body outgrows the first buffer.
  void SetHead(std::function<Head()> head) { head_ = std::move(head); }
  // Worker side, before the first Write: the coding of the body once it
  // outgrows the first buffer (a shorter one goes out whole, and is compressed
  // as a whole answer is). The head then says Content-Encoding and Vary.
  void SetCoding(Coding coding) { coding_ = coding; }
  bool Write(std::string_view bytes) override;
  bool Started() const override { return started_; }
  // True when the body outgrew the first buffer while every slot was taken:
  // nothing went out, Write returns false, and the request is to be answered
  // 503.
  bool Refused() const { return refused_; }
  void Cut() override;
  // Body bytes the handler has written and the answer took, for the log.
  uint64_t BodyBytes() const { return body_bytes_; }
  // The body written so far, while not Started (the answer then goes out as
  // any other); the buffer is left empty.
  std::string TakeBuffered();
  // After the handler: the body is complete unless cut. done runs on the
  // connection's executor once the last byte is out or sending failed.
  void End(Done done);

 private:
  void send(std::string piece, std::unique_lock<std::mutex>& lock);
  void writeOrQueue(std::array<std::string_view, 3> parts, std::unique_lock<std::mutex>& lock);
  void toIoThread(std::unique_lock<std::mutex>& lock);
  void enqueue(std::string piece, std::unique_lock<std::mutex>& lock);
  void resetAtClose(boost::asio::ip::tcp::socket& socket);
  void start();
  void pump();
  void sent(boost::system::error_code ec, size_t n);
  void fail();
  void finish();

  // Waits until the queue has room (or the answer failed); without a worker
  // when a slot is held.
  void waitForRoom(std::unique_lock<std::mutex>& lock);

  SocketTurn* turn_ = nullptr;
  std::shared_ptr<void> owner_;
  StreamLimits limits_{static_cast<size_t>(-1), static_cast<size_t>(-1), {}};
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool chunked_ = false;
  std::shared_ptr<Departure> departure_;
  std::function<Head()> head_;

  Waiting waiting_;
  bool slot_held_ = false;

  // Worker only.
  std::string first_;
  uint64_t body_bytes_ = 0;
  Coding coding_ = Coding::kIdentity;
  std::unique_ptr<Compressor> compressor_;  // set when the body goes out coded
  std::string packed_;
  bool started_ = false;
  bool refused_ = false;

  std::mutex mutex_;
  std::condition_variable space_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;  // sent pieces, to be filled again
  size_t pending_ = 0;              // bytes queued or being sent
  bool worker_holds_ = false;       // the worker writes to the socket itself
  bool writing_ = false;            // the I/O thread owns the front piece
  size_t offset_ = 0;               // of the front piece already sent
  bool resetting_ = false;          // set at the start: a close now resets
  bool ended_ = false;
  bool cut_ = false;
  bool failed_ = false;
  boost::system::error_code error_;
  Done done_;
};

}  // namespace web

#endif  // KORVO_WEB_STREAMED_ANSWER_H_
