#include "json/decode_bound.h"

#include <atomic>
#include <memory>
#include <new>

#include <boost/json/memory_resource.hpp>

namespace jsonio {

bool DecodeBound::Take(uint64_t n) {
  if (n > limit_ - held_) return false;
  const uint64_t total = held_ + n;
  if (total > charged_ && charge_) {
    if (!charge_(total - charged_)) return false;
  }
  if (total > charged_) charged_ = total;
  held_ = total;
  return true;
}

namespace {

class BoundResource : public boost::json::memory_resource {
 public:
  explicit BoundResource(std::shared_ptr<BoundStorage::Link> link) : link_(std::move(link)) {}

 private:
  void* do_allocate(std::size_t n, std::size_t align) override {
    DecodeBound* b = link_->bound.load();
    if (b != nullptr && !b->Take(n)) throw std::bad_alloc();
    if (align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator new(n);
    return ::operator new(n, std::align_val_t(align));
  }
  void do_deallocate(void* p, std::size_t n, std::size_t align) override {
    if (align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
      ::operator delete(p);
    } else {
      ::operator delete(p, std::align_val_t(align));
    }
    if (DecodeBound* b = link_->bound.load()) b->Give(n);
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

  std::shared_ptr<BoundStorage::Link> link_;
};

}  // namespace

BoundStorage::BoundStorage(DecodeBound& bound) : link_(std::make_shared<Link>()) {
  link_->bound = &bound;
  sp_ = boost::json::make_shared_resource<BoundResource>(link_);
}

void BoundStorage::Detach() { link_->bound = nullptr; }

}  // namespace jsonio
