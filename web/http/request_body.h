// The body of a request as it is parsed: held in a string, and counted
// against the connection's BodyLease as it arrives, so that a declared
// length alone holds nothing (once its first bytes arrive a large one takes
// its share of the large bodies' room, see body_budget.h). A body of a
// declared length counts its bytes; a chunked one the buffer it has grown.
#ifndef KORVO_WEB_REQUEST_BODY_H_
#define KORVO_WEB_REQUEST_BODY_H_

#include <algorithm>
#include <cstdint>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include "web/http/body_budget.h"
#include "web/http/request_error.h"

namespace web {

struct BudgetedBody {
  struct value_type {
    std::string data;
    // Charged for every byte before it is held; null: no budget (a parser
    // used on its own, e.g. by a fuzz target).
    BodyLease* lease = nullptr;
  };

  static std::uint64_t size(const value_type& body) { return body.data.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
      if (length && *length > body_.data.max_size()) {
        ec = boost::beast::http::error::buffer_overflow;
        return;
      }
      declared_ = length.value_or(0);
      if (length && body_.lease != nullptr && !body_.lease->Declare(*length)) {
        ec = RequestError::kOverBudget;
        return;
      }
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      const std::size_t n = boost::asio::buffer_size(buffers);
      const std::uint64_t total = body_.data.size() + n;
      if (!(declared_ > 0 ? holdDeclared(total) : holdChunked(total))) {
        ec = RequestError::kOverBudget;
        return 0;
      }
      for (auto it = boost::asio::buffer_sequence_begin(buffers);
           it != boost::asio::buffer_sequence_end(buffers); ++it) {
        boost::asio::const_buffer b(*it);
        body_.data.append(static_cast<const char*>(b.data()), b.size());
      }
      ec = {};
      return n;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    // A declared length is allocated once, when its first bytes arrive: its
    // pages are only taken as they are written, so the bytes are counted.
    bool holdDeclared(std::uint64_t total) {
      if (body_.lease != nullptr && !body_.lease->GrowTo(total)) return false;
      if (body_.data.capacity() < declared_) {
        body_.data.reserve(static_cast<std::size_t>(declared_));
      }
      return true;
    }

    // A chunked body grows its buffer in steps (doubling, by at most
    // kChunkedStep): what is counted is the buffer's capacity, and while it
    // is copied into a larger one, both buffers.
    bool holdChunked(std::uint64_t total) {
      const std::uint64_t cap = body_.data.capacity();
      if (total <= cap) return true;
      const std::uint64_t want = std::max(total, cap + std::min(cap, kChunkedStep));
      if (body_.lease != nullptr && !body_.lease->GrowTo(cap + want)) return false;
      body_.data.reserve(static_cast<std::size_t>(want));
      if (body_.lease != nullptr) body_.lease->ShrinkTo(body_.data.capacity());
      return true;
    }

    static constexpr std::uint64_t kChunkedStep = 8u << 20;

    value_type& body_;
    std::uint64_t declared_ = 0;
  };
};

}  // namespace web

#endif  // KORVO_WEB_REQUEST_BODY_H_
