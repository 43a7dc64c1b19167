// The server's own parse path: the bytes of one connection, fed to the
// parser in pieces as reads would bring them, through the same FeedParser
// the connection calls (web/http/request_parser.h), with the server's limits.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <boost/asio/buffer.hpp>

#include "web/http/request_parser.h"

namespace {

constexpr size_t kHeaderLimit = 8 * 1024;
constexpr uint64_t kBodyLimit = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the size of each read, so that the parser sees
  // a request cut at every kind of place.
  size_t step = 1 + data[0] % 64;
  ++data;
  --size;
  boost::beast::flat_buffer buffer(kHeaderLimit + web::kReadSlack);
  size_t offset = 0;
  // Several requests on one connection, as keep-alive does.
  for (int request = 0; request < 8 && offset <= size; ++request) {
    web::RequestParser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    while (true) {
      boost::beast::error_code ec = web::FeedParser(parser, buffer);
      if (ec) return 0;  // the connection answers and closes
      if (parser.is_done()) break;
      if (web::Stalled(parser, buffer)) return 0;
      if (offset >= size) return 0;
      size_t n = std::min(step, size - offset);
      n = std::min(n, buffer.max_size() - buffer.size());
      if (n == 0) return 0;
      auto room = buffer.prepare(n);
      std::memcpy(room.data(), data + offset, n);
      buffer.commit(n);
      offset += n;
    }
    if (!parser.get().keep_alive()) return 0;
  }
  return 0;
}
