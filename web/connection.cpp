#include "web/connection.h"

#include <optional>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "web/http/departure_watch.h"
#include "web/http/file_answer.h"
#include "web/http/linger.h"
#include "web/http/request_error.h"
#include "web/http/request_reader.h"
#include "web/http/socket_turn.h"
#include "web/log/log.h"

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

RequestReader::Limits ReaderLimits(const ServerShared& shared) {
  RequestReader::Limits l;
  l.header_limit = shared.limits.header_limit;
  l.body_limit = static_cast<uint64_t>(shared.setup.config.max_memory);
  l.request_timeout = shared.limits.request_timeout;
  l.idle_timeout = shared.limits.idle_timeout;
  return l;
}

std::string PeerAddress(tcp::socket& socket) {
  beast::error_code ec;
  auto peer = socket.remote_endpoint(ec);
  return ec ? std::string() : peer.address().to_string();
}

class Connection final : public RequestReader::Events,
                         public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, ServerShared& shared)
      : client_(PeerAddress(socket)),
        turn_(std::move(socket)),
        reader_(turn_, ReaderLimits(shared), shared.bodies, client_),
        shared_(shared) {}
  ~Connection() override { shared_.drain.Remove(drain_id_); }

  void Start();
  void OnRequest(Request req) override;
  void OnReadError(beast::error_code ec, RequestReader::UnreadRest rest) override;
  void OnGone() override { close(); }

 private:
  void readNext();
  void answerOnWorker(std::shared_ptr<RequestState> request);
  void deliver(const std::shared_ptr<StreamedAnswer>& streamed, Response res,
               AfterAnswerList after);
  void writeWhole(Response res);
  void writeOnWorker(Response res, AfterAnswerList after);
  void writeRest();
  static void cleanUp(WorkerPool* pool, AfterAnswerList& after);
  void sendFile(std::shared_ptr<FileAnswer> file);
  void written(beast::error_code ec);
  void close();
  bool keepAlive() const { return client_keep_alive_ && !shared_.drain.stopping(); }

  const std::string client_;  // the peer's address, for its share of the budget
  SocketTurn turn_;
  RequestReader reader_;
  Linger linger_;
  ServerShared& shared_;
  // Of the request being answered.
  unsigned version_ = 11;
  bool client_keep_alive_ = true;
  std::shared_ptr<Departure> departure_;
  std::shared_ptr<DepartureWatch> watch_;
  // The answer being written from the I/O thread.
  Response response_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
  bool keep_alive_ = true;
  Drain::Id drain_id_ = 0;
};

void Connection::Start() {
  // A stop closes the connection while it waits for a request; one being
  // read or answered is finished first (and answered with "close").
  drain_id_ = shared_.drain.Add([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      asio::post(self->turn_.Executor(), [self] {
        if (self->reader_.Idle()) self->close();
      });
    }
  });
  // Small answers on keep-alive connections must not wait for the client's
  // delayed ACK; non-blocking so that a worker can try the write.
  beast::error_code ignored;
  turn_.Io().socket().set_option(tcp::no_delay(true), ignored);
  turn_.Io().socket().non_blocking(true, ignored);
  asio::dispatch(turn_.Executor(), [self = shared_from_this()] { self->readNext(); });
}

void Connection::readNext() {
  if (reader_.Buffer().size() == 0 && shared_.drain.stopping()) return close();
  reader_.Read(shared_from_this());
}

// Answers that need no worker (static files, answers of filters whose
// session lookup is quick, 404, 405, malformed targets) are written from
// this thread: a pool busy with a slow database does not delay them.
void Connection::OnRequest(Request req) {
  version_ = req.version();
  client_keep_alive_ = req.keep_alive();
  AnswerBeforeWorker first = RunUntilWorker(shared_.setup, req, client_);
  if (first.file) return sendFile(std::move(first.file));
  if (first.answer) return writeWhole(std::move(*first.answer));
  departure_ = std::make_shared<Departure>();
  if (!watch_) watch_ = DepartureWatch::Make(turn_.Executor(), turn_.Io().socket().native_handle());
  if (watch_) watch_->Begin(departure_);
  turn_.ToWorker();
  shared_.pool->Post([self = shared_from_this(), job = std::move(first.for_worker)]() mutable {
    self->answerOnWorker(std::move(job));
  });
}

// On a worker, which holds the socket until it has written or handed the
// answer back.
void Connection::answerOnWorker(std::shared_ptr<RequestState> request) {
  StreamLimits limits = shared_.limits.stream;
  limits.send_timeout = std::chrono::milliseconds(shared_.setup.config.send_timeout_ms);
  auto streamed = std::make_shared<StreamedAnswer>(
      turn_, shared_from_this(), limits, version_, keepAlive(), departure_,
      StreamedAnswer::Waiting{shared_.pool_ref, shared_.stream_slots});
  ConnectionHooks hooks;
  hooks.stream = streamed;
  hooks.departure = departure_;
  hooks.body_lease = reader_.Lease();
  // A suspended handler holds no worker: its rest is posted when it
  // resumes, and answers from there. A pool that has gone (the process
  // ends) drops it.
  hooks.post = [pool = shared_.pool_ref](std::function<void()> job) {
    if (auto p = pool.lock()) p->Post(std::move(job));
  };
  hooks.done = [self = shared_from_this(), streamed](Response res, AfterAnswerList later) {
    self->deliver(streamed, std::move(res), std::move(later));
  };
  AfterAnswerList after;
  std::optional<Response> res = RunOnWorker(std::move(request), &after, &hooks);
  if (res) deliver(streamed, std::move(*res), std::move(after));
}

// On a worker, once the handler is done: at once, or after it resumed.
void Connection::deliver(const std::shared_ptr<StreamedAnswer>& streamed, Response res,
                         AfterAnswerList after) {
  reader_.ReleaseBody();
  // The handler's statements are over: a client that leaves from now on,
  // even right after taking its answer, has nothing left to cancel.
  departure_->Settle();
  if (streamed->Started()) {
    // The stream holds the socket on the I/O thread since its start.
    streamed->End([self = shared_from_this()](beast::error_code ec, bool keep_alive) {
      self->keep_alive_ = keep_alive;
      self->written(ec);
    });
    return cleanUp(shared_.pool, after);
  }
  if (departure_->Gone()) {
    // What the handler made of a request cancelled for its client's
    // departure is not the request's outcome: no answer at all.
    LogWeb("INFO", "client left before its answer: closing without one (status " +
                       std::to_string(res.result_int()) + " not sent)");
    WorkerPool* pool = shared_.pool;
    turn_.ToIoThread();
    asio::post(turn_.Executor(),
               [self = shared_from_this()] { self->written(asio::error::connection_aborted); });
    return cleanUp(pool, after);
  }
  writeOnWorker(std::move(res), std::move(after));
}

// Written at once when the socket takes it all, so that the client need not
// wait for the I/O thread to wake.
void Connection::writeOnWorker(Response res, AfterAnswerList after) {
  response_ = std::move(res);
  response_.version(version_);
  response_.keep_alive(keepAlive());
  keep_alive_ = response_.keep_alive();
  serializer_.emplace(response_);
  WorkerPool* pool = shared_.pool;
  beast::error_code ec;
  tcp::socket& socket = turn_.Worker();
  while (!serializer_->is_done() && !ec) http::write_some(socket, *serializer_, ec);
  turn_.ToIoThread();
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    asio::post(turn_.Executor(), [self = shared_from_this()] { self->writeRest(); });
  } else {
    asio::post(turn_.Executor(), [self = shared_from_this(), ec] { self->written(ec); });
  }
  // The answer is with the kernel (or, for a large one, on its way) and the
  // I/O thread already waits for the next request: the handlers' clean-up,
  // such as closing their database handle, runs while the client sends it.
  // It touches nothing of the connection's.
  cleanUp(pool, after);
}

// On the worker, after the hand-back: the next request may take this
// thread once the clean-up is done.
void Connection::cleanUp(WorkerPool* pool, AfterAnswerList& after) {
  if (pool != nullptr) pool->EndingSoon();
  RunAfterAnswer(after);
}

void Connection::writeWhole(Response res) {
  response_ = std::move(res);
  response_.version(version_);
  response_.keep_alive(keepAlive());
  keep_alive_ = response_.keep_alive();
  reader_.ReleaseBody();
  serializer_.emplace(response_);
  writeRest();
}

void Connection::writeRest() {
  beast::tcp_stream& stream = turn_.Io();
  stream.expires_after(shared_.limits.write_timeout);
  http::async_write(stream, *serializer_,
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      self->turn_.Io().expires_never();
                      self->written(ec);
                    });
}

void Connection::sendFile(std::shared_ptr<FileAnswer> file) {
  file->head().keep_alive(keepAlive());
  keep_alive_ = file->head().keep_alive();
  reader_.ReleaseBody();
  FileAnswer::Send(turn_.Io(), std::move(file), shared_.limits.write_timeout,
                   [self = shared_from_this()](beast::error_code ec) { self->written(ec); });
}

void Connection::OnReadError(beast::error_code ec, RequestReader::UnreadRest rest) {
  int status = RequestErrorStatus(ec);
  if (status == 0) {
    if (ec.category() != http::make_error_code(http::error::bad_target).category() ||
        ec == http::error::end_of_stream || ec == http::error::partial_message) {
      return close();
    }
    status = 400;
    if (ec == http::error::header_limit) status = 431;
    if (ec == http::error::body_limit) status = 413;
  }
  // What the client still sends of a refused upload is read and dropped
  // before closing, so that a client that writes its whole body before
  // reading sees this answer rather than a reset.
  if (status == 413 || status == 503) linger_.ExpectRefusedRest(rest);
  version_ = 11;
  client_keep_alive_ = false;
  writeWhole(PageResponse(shared_.setup.config, status, 11));
}

void Connection::written(beast::error_code ec) {
  // The duplicate stays for the next request unless this was the last.
  if (watch_) watch_->End();
  if (watch_ && (ec || !keep_alive_)) {
    watch_->Close();
    watch_.reset();
  }
  departure_.reset();
  serializer_.reset();
  response_ = {};
  if (ec) return close();
  if (!keep_alive_) {
    return linger_.Begin(turn_, reader_.Buffer(), shared_from_this(),
                         [self = shared_from_this()] { self->close(); });
  }
  readNext();
}

void Connection::close() {
  if (watch_) {
    watch_->Close();
    watch_.reset();
  }
  beast::error_code ignored;
  beast::tcp_stream& stream = turn_.Io();
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.close();
}

}  // namespace

void StartConnection(tcp::socket socket, ServerShared& shared) {
  std::make_shared<Connection>(std::move(socket), shared)->Start();
}

}  // namespace web
