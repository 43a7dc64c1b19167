// Compressed answers: the content coding a request's Accept-Encoding allows
// (gzip through ISA-L, zstd through libzstd), the streaming compressor that
// streamed answers write through, and the compression of a whole answer.
#ifndef KORVO_WEB_COMPRESSION_H_
#define KORVO_WEB_COMPRESSION_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace web {

enum class Coding { kIdentity, kGzip, kZstd };

struct CompressSettings {
  // Off: every answer goes out as today.
  bool enabled = true;
  // Answers shorter than this go out uncompressed; at most the first buffer
  // of a streamed answer (64 KiB), so that a streamed answer, which is longer
  // than that, always is above it.
  size_t min_size = 1024;
};

// The coding for an Accept-Encoding value: gzip or zstd when allowed (q > 0,
// named or through "*"), the one with the higher q, zstd on a tie; identity
// when neither is, or for an empty value.
Coding ChooseCoding(std::string_view accept_encoding);

// "gzip" or "zstd".
std::string_view CodingName(Coding coding);

// True for a Content-Type worth compressing: text, JSON, NDJSON, JavaScript,
// XML and SVG; images, archives, fonts and other already compressed types
// are not.
bool CompressibleType(std::string_view content_type);

// Adds token to the Vary header unless it is there.
void AddVary(boost::beast::http::fields& head, std::string_view token);

// One compressed stream, written piece by piece. Each call appends what the
// compressor gives (which may be nothing until more input comes, or until
// Finish). Holds a few MiB at most (ISA-L's window and state; zstd with a
// 512 KiB window), whatever the length of the stream.
class Compressor {
 public:
  virtual ~Compressor() = default;
  // False when the library failed (out of memory): the stream cannot go on.
  [[nodiscard]] virtual bool Append(std::string_view bytes, std::string& out) = 0;
  // Ends the stream: appends its tail.
  [[nodiscard]] virtual bool Finish(std::string& out) = 0;
};

// Null for identity or when the library cannot make one.
std::unique_ptr<Compressor> MakeCompressor(Coding coding);

// Compresses a whole answer in place when coding is not identity, the
// settings allow it, the body is at least min_size, the type is
// compressible, the status is not 206 or 416 and no coding is set yet: sets
// Content-Encoding, Vary and the new length.
void CompressWhole(boost::beast::http::response<boost::beast::http::string_body>& res,
                   Coding coding, const CompressSettings& settings);

}  // namespace web

#endif  // KORVO_WEB_COMPRESSION_H_
