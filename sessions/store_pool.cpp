#include "sessions/store_pool.h"

#include <algorithm>

namespace sessions {

StorePool::StorePool(const std::string& params, size_t size) {
  for (size_t i = 0; i < std::max<size_t>(size, 1); ++i) {
    slots_.push_back(std::make_unique<Slot>(params));
  }
}

StoreConn* StorePool::Acquire(StoreConn::Deadline deadline) {
  std::unique_lock lock(mu_);
  Slot* found = nullptr;
  freed_.wait_until(lock, deadline, [&] {
    for (auto& s : slots_) {
      if (!s->busy) {
        found = s.get();
        return true;
      }
    }
    return false;
  });
  if (found == nullptr) return nullptr;
  found->busy = true;
  return &found->conn;
}

void StorePool::Release(StoreConn* conn) {
  {
    std::lock_guard lock(mu_);
    for (auto& s : slots_) {
      if (&s->conn == conn) s->busy = false;
    }
  }
  freed_.notify_one();
}

}  // namespace sessions
