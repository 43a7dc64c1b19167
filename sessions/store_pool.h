// A fixed set of StoreConn of one set of parameters: a caller takes a free
// one, waiting for it at most until its deadline, and gives it back. Safe
// for concurrent use; the connections connect on their first use.
#ifndef KORVO_SESSIONS_STORE_POOL_H_
#define KORVO_SESSIONS_STORE_POOL_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sessions/store_conn.h"

namespace sessions {

class StorePool {
 public:
  StorePool(const std::string& params, size_t size);

  // A free connection, or null when none is free by deadline.
  StoreConn* Acquire(StoreConn::Deadline deadline);
  // Gives back what Acquire gave.
  void Release(StoreConn* conn);

 private:
  struct Slot {
    explicit Slot(const std::string& params) : conn(params) {}
    StoreConn conn;
    bool busy = false;
  };
  std::mutex mu_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace sessions

#endif  // KORVO_SESSIONS_STORE_POOL_H_
