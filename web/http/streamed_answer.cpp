#include "web/http/streamed_answer.h"

#include <array>
#include <sstream>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/write.hpp>

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

constexpr size_t kGather = 16;  // pieces handed to one write
// Sent pieces kept to be filled again, and the largest kept.
constexpr size_t kSpares = 2;
constexpr size_t kSpareBytes = 256 * 1024;

void AppendChunk(std::string& out, std::string_view bytes) {
  char size[20];
  int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  out.append(size, static_cast<size_t>(n));
  out.append(bytes);
  out.append("\r\n");
}

}  // namespace

StreamedAnswer::StreamedAnswer(SocketTurn& turn, std::shared_ptr<void> owner,
                               const StreamLimits& limits, unsigned version, bool keep_alive,
                               std::shared_ptr<Departure> departure, Waiting waiting)
    : turn_(&turn),
      owner_(std::move(owner)),
      limits_(limits),
      version_(version),
      keep_alive_(keep_alive),
      chunked_(version >= 11),
      departure_(std::move(departure)),
      waiting_(std::move(waiting)) {}

StreamedAnswer::~StreamedAnswer() {
  if (slot_held_) waiting_.slots->Give();
}

void StreamedAnswer::waitForRoom(std::unique_lock<std::mutex>& lock) {
  auto room = [this] { return failed_ || cut_ || pending_ < limits_.pending_limit; };
  if (room()) return;
  std::shared_ptr<WorkerPool> pool = slot_held_ ? waiting_.pool.lock() : nullptr;
  if (!pool) return space_.wait(lock, room);
  // The client is slow: the worker goes back to the pool meanwhile, and
  // this thread waits to be one again before it makes more of the body.
  lock.unlock();
  {
    WorkerPool::Away away(pool.get());
    std::unique_lock wait(mutex_);
    space_.wait(wait, room);
  }
  lock.lock();
}

bool StreamedAnswer::Write(std::string_view bytes) {
  if (refused_) return false;
  if (!started_) {
    if (departure_ && departure_->Gone()) return false;
    if (first_.size() + bytes.size() <= limits_.first_buffer) {
      first_.append(bytes);
      body_bytes_ += bytes.size();
      return true;
    }
    if (turn_ != nullptr && waiting_.slots != nullptr) {
      if (!waiting_.slots->TryTake()) {
        refused_ = true;
        first_ = std::string();
        return false;
      }
      slot_held_ = true;
    }
    start();
  }
  if (compressor_) {
    packed_.clear();
    if (!compressor_->Append(bytes, packed_)) {
      Cut();
      return false;
    }
    if (packed_.empty()) return true;
    bytes = packed_;
  }
  std::unique_lock lock(mutex_);
  waitForRoom(lock);
  if (failed_ || cut_) return false;
  if (bytes.empty()) return true;
  if (worker_holds_) {
    // Written from the handler's bytes where they are: no copy of them
    // unless the socket leaves some.
    char size[20];
    int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    if (chunked_) {
      writeOrQueue({std::string_view(size, static_cast<size_t>(n)), bytes, "\r\n"}, lock);
    } else {
      writeOrQueue({bytes, {}, {}}, lock);
    }
    body_bytes_ += bytes.size();
    return true;
  }
  std::string piece;
  if (!spare_.empty()) {
    piece = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  // Made outside the lock, which the I/O thread takes for every write.
  piece.clear();
  if (chunked_) {
    piece.reserve(bytes.size() + 24);
    AppendChunk(piece, bytes);
  } else {
    piece.assign(bytes);
  }
  lock.lock();
  send(std::move(piece), lock);
  body_bytes_ += bytes.size();
  return true;
}

// Any close before the end, also the stream's own on a timeout, resets the
// connection: an orderly close would end a close-delimited body as if it
// were whole.
void StreamedAnswer::resetAtClose(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  resetting_ = true;
}

void StreamedAnswer::start() {
  Head head = head_ ? head_() : Head{};
  head.version(version_);
  head.body().clear();
  head.erase(http::field::content_length);
  if (chunked_) {
    head.chunked(true);
    head.keep_alive(keep_alive_);
  } else {
    // The end of the body is the end of the connection.
    head.keep_alive(false);
  }
  if (coding_ != Coding::kIdentity && CompressibleType(head[http::field::content_type]) &&
      head.count(http::field::content_encoding) == 0) {
    compressor_ = MakeCompressor(coding_);
  }
  if (compressor_) {
    std::string packed;
    if (compressor_->Append(first_, packed)) {
      first_ = std::move(packed);
      head.set(http::field::content_encoding, CodingName(coding_));
      AddVary(head, "Accept-Encoding");
    } else {
      // Out of memory: the body goes out as it is.
      compressor_.reset();
    }
  }
  std::ostringstream text;
  text << head.base();
  std::string piece = text.str();
  if (!first_.empty()) {
    if (chunked_) {
      AppendChunk(piece, first_);
    } else {
      piece.append(first_);
    }
  }
  first_ = std::string();
  started_ = true;
  // The worker keeps the socket and writes while the socket takes all it is
  // given; the I/O thread writes only what it did not take.
  worker_holds_ = true;
  resetAtClose(turn_->Worker());
  if (departure_) {
    departure_->Add([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->fail();
    });
  }
  std::unique_lock lock(mutex_);
  send(std::move(piece), lock);
}

void StreamedAnswer::Cut() {
  if (refused_) return;
  if (!started_) start();
  std::lock_guard lock(mutex_);
  cut_ = true;
  space_.notify_all();
}

std::string StreamedAnswer::TakeBuffered() { return std::exchange(first_, std::string()); }

void StreamedAnswer::End(Done done) {
  std::string tail;
  if (compressor_) {
    if (!compressor_->Finish(tail)) Cut();
    compressor_.reset();
  }
  std::unique_lock lock(mutex_);
  if (!tail.empty() && !cut_ && !failed_) {
    std::string piece;
    if (chunked_) {
      AppendChunk(piece, tail);
    } else {
      piece = std::move(tail);
    }
    send(std::move(piece), lock);
  }
  if (!cut_ && !failed_ && chunked_) send("0\r\n\r\n", lock);
  done_ = std::move(done);
  ended_ = true;
  // The I/O thread ends the answer, with the socket.
  toIoThread(lock);
}

// Worker side. While the worker holds the socket (nothing is queued then),
// the piece is written at once; what the socket does not take is queued,
// and the socket goes to the I/O thread, which waits for the client.
void StreamedAnswer::send(std::string piece, std::unique_lock<std::mutex>& lock) {
  if (!worker_holds_) return enqueue(std::move(piece), lock);
  writeOrQueue({piece, {}, {}}, lock);
}

// Worker side, while it holds the socket: writes the parts in turn; what the
// socket does not take is queued as one piece, and the socket goes to the
// I/O thread, which waits for the client.
void StreamedAnswer::writeOrQueue(std::array<std::string_view, 3> parts,
                                  std::unique_lock<std::mutex>& lock) {
  if (failed_) return;
  std::array<asio::const_buffer, 3> buffers;
  for (size_t i = 0; i < parts.size(); ++i) buffers[i] = asio::buffer(parts[i]);
  beast::buffers_suffix<std::array<asio::const_buffer, 3>> left(buffers);
  // Unlocked: the I/O thread does not use the socket while the worker holds
  // it, and a departure noticed meanwhile need not wait for the write.
  lock.unlock();
  boost::system::error_code ec;
  auto& socket = turn_->Worker();
  while (beast::buffer_bytes(left) > 0 && !ec) left.consume(socket.write_some(left, ec));
  lock.lock();
  if (beast::buffer_bytes(left) == 0) return;
  if (ec != asio::error::would_block && ec != asio::error::try_again) {
    if (!failed_) {
      failed_ = true;
      error_ = ec;
      space_.notify_all();
      lock.unlock();
      if (departure_) departure_->Depart();
      lock.lock();
    }
    return;
  }
  std::string rest = beast::buffers_to_string(left);
  toIoThread(lock);
  enqueue(std::move(rest), lock);
}

// Worker side: gives the socket to the I/O thread if the worker holds it,
// and has it pump (which ends the answer once ended and nothing is left).
void StreamedAnswer::toIoThread(std::unique_lock<std::mutex>&) {
  if (worker_holds_) {
    worker_holds_ = false;
    turn_->ToIoThread();
  }
  if (!writing_) {
    writing_ = true;
    asio::post(turn_->Executor(), [self = shared_from_this()] { self->pump(); });
  }
}

void StreamedAnswer::enqueue(std::string piece, std::unique_lock<std::mutex>&) {
  pending_ += piece.size();
  queue_.push_back(std::move(piece));
  if (!writing_) {
    writing_ = true;
    asio::post(turn_->Executor(), [self = shared_from_this()] { self->pump(); });
  }
}

// On the connection's executor, which alone takes pieces off the queue.
void StreamedAnswer::pump() {
  std::unique_lock lock(mutex_);
  if (failed_ || queue_.empty()) {
    writing_ = false;
    queue_.clear();
    if (ended_) {
      lock.unlock();
      finish();
    } else if (!failed_ && !cut_) {
      // The client has taken all: the worker writes the next pieces itself.
      worker_holds_ = true;
      turn_->ToWorker();
    }
    return;
  }
  std::vector<asio::const_buffer> buffers;
  for (size_t i = 0; i < queue_.size() && i < kGather; ++i) {
    const std::string& piece = queue_[i];
    size_t skip = i == 0 ? offset_ : 0;
    buffers.emplace_back(piece.data() + skip, piece.size() - skip);
  }
  lock.unlock();
  // The timer restarts with every write that takes bytes: only a client that
  // takes nothing for the whole timeout is dropped.
  turn_->Io().expires_after(limits_.send_timeout);
  turn_->Io().async_write_some(
      buffers,
      [self = shared_from_this()](boost::system::error_code ec, size_t n) { self->sent(ec, n); });
}

void StreamedAnswer::sent(boost::system::error_code ec, size_t n) {
  turn_->Io().expires_never();
  std::unique_lock lock(mutex_);
  pending_ -= n;
  while (n > 0 && !queue_.empty()) {
    size_t left = queue_.front().size() - offset_;
    if (n < left) {
      offset_ += n;
      break;
    }
    n -= left;
    // Sent pieces are made again for the next bytes: the worker then neither
    // allocates them anew nor frees what this thread allocated.
    if (spare_.size() < kSpares && queue_.front().capacity() <= kSpareBytes) {
      spare_.push_back(std::move(queue_.front()));
    }
    queue_.pop_front();
    offset_ = 0;
  }
  if (ec && !failed_) {
    failed_ = true;
    error_ = ec;
  }
  space_.notify_all();
  bool gone = failed_;
  lock.unlock();
  if (gone && departure_) departure_->Depart();
  pump();
}

// The client has gone (noticed elsewhere): stop a write that waits for it.
void StreamedAnswer::fail() {
  std::shared_ptr<void> owner;
  {
    std::lock_guard lock(mutex_);
    if (failed_) return;
    failed_ = true;
    error_ = asio::error::connection_aborted;
    space_.notify_all();
    owner = owner_;
  }
  // A finished answer has let go of its connection, which may be gone with
  // its socket: there is nothing left to stop. Else the connection stays
  // until the cancel has run.
  if (!owner) return;
  asio::post(turn_->Executor(), [self = shared_from_this(), owner] {
    // Only this thread hands the socket to the worker, which then has no
    // write under way to stop.
    if (self->turn_->holder() != SocketTurn::Holder::kIoThread) return;
    boost::system::error_code ignored;
    self->turn_->Io().socket().cancel(ignored);
  });
}

void StreamedAnswer::finish() {
  Done done;
  boost::system::error_code ec;
  bool whole;
  {
    std::lock_guard lock(mutex_);
    done = std::move(done_);
    done_ = nullptr;
    whole = !failed_ && !cut_;
    ec = failed_ ? error_ : boost::system::error_code();
    if (cut_ && !failed_) ec = asio::error::connection_aborted;
  }
  if (!done) return;
  if (slot_held_) {
    slot_held_ = false;
    waiting_.slots->Give();
  }
  boost::system::error_code ignored;
  if (!whole) {
    turn_->Io().socket().close(ignored);
  } else if (resetting_) {
    turn_->Io().socket().set_option(asio::socket_base::linger(false, 0), ignored);
  }
  done(ec, whole && keep_alive_ && chunked_);
  std::shared_ptr<void> last;
  {
    std::lock_guard lock(mutex_);
    last = std::move(owner_);
  }
}

}  // namespace web
