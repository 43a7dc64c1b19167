// One client connection: its requests read one at a time, dispatched, and
// answered in order. Made by the listener; lives while an operation or a
// request of it is pending.
#ifndef KORVO_WEB_CONNECTION_H_
#define KORVO_WEB_CONNECTION_H_

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "web/dispatch/dispatcher.h"
#include "web/http/body_budget.h"
#include "web/http/drain.h"
#include "web/http/stream_slots.h"
#include "web/http/worker_pool.h"
#include "web/server.h"

namespace web {

// What every connection of one server shares; outlives them all.
struct ServerShared {
  const DispatchSetup& setup;
  const ServerLimits& limits;
  BodyBudget& bodies;
  Drain& drain;
  WorkerPool* pool = nullptr;
  // For handlers resumed from other threads, which may come after the pool.
  std::weak_ptr<WorkerPool> pool_ref;
  StreamSlots* stream_slots = nullptr;
};

// Starts serving socket on the calling I/O thread's context.
void StartConnection(boost::asio::ip::tcp::socket socket, ServerShared& shared);

}  // namespace web

#endif  // KORVO_WEB_CONNECTION_H_
