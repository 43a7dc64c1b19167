// gzip through ISA-L's level 1 and zstd at level 3: on a big read's JSON
// ISA-L's level 1 costs about a third of zlib's level 1 for output of the
// same size (zlib's higher levels cost more for no smaller output), and
// zstd's level 3 is about as fast as its level 1 and smaller (docs/reads.md
// has the figures). libdeflate has no streaming interface: a gzip member per
// piece would need clients that read concatenated members, which not every
// one does.
#include "web/http/compression.h"

#include <isa-l/igzip_lib.h>
#include <zstd.h>

#include <cstdint>
#include <vector>

#include <boost/beast/core/string.hpp>

namespace web {

namespace http = boost::beast::http;

namespace {

// Output is taken from the libraries in pieces of this size.
constexpr size_t kRoom = 64 * 1024;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The coding name of an Accept-Encoding item and its q (1 when not given;
// 0 when malformed).
std::pair<std::string_view, double> Item(std::string_view item) {
  size_t semi = item.find(';');
  std::string_view name = Trim(item.substr(0, semi));
  double q = 1;
  if (semi != std::string_view::npos) {
    std::string_view param = Trim(item.substr(semi + 1));
    if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
      std::string text(param.substr(2));
      char* end = nullptr;
      q = std::strtod(text.c_str(), &end);
      if (end == text.c_str() || *end != '\0' || q < 0 || q > 1) q = 0;
    }
  }
  return {name, q};
}

class Gzip final : public Compressor {
 public:
  bool Init() {
    isal_deflate_init(&z_);
    z_.gzip_flag = IGZIP_GZIP;
    z_.level = 1;
    z_.level_buf = level_buf_.data();
    z_.level_buf_size = static_cast<uint32_t>(level_buf_.size());
    return true;
  }
  bool Append(std::string_view bytes, std::string& out) override { return run(bytes, out, false); }
  bool Finish(std::string& out) override { return run({}, out, true); }

 private:
  bool run(std::string_view bytes, std::string& out, bool end) {
    z_.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data()));
    z_.avail_in = static_cast<uint32_t>(bytes.size());
    z_.end_of_stream = end ? 1 : 0;
    z_.flush = NO_FLUSH;
    do {
      z_.next_out = reinterpret_cast<uint8_t*>(room_.data());
      z_.avail_out = static_cast<uint32_t>(room_.size());
      if (isal_deflate(&z_) != COMP_OK) return false;
      out.append(room_.data(), room_.size() - z_.avail_out);
    } while (z_.avail_in > 0 || z_.avail_out == 0 || (end && z_.internal_state.state != ZSTATE_END));
    return true;
  }

  isal_zstream z_{};
  std::vector<uint8_t> level_buf_ = std::vector<uint8_t>(ISAL_DEF_LVL1_DEFAULT);
  // Made once: the output goes through it rather than into a string grown
  // (and zeroed) for every piece.
  std::vector<char> room_ = std::vector<char>(kRoom);
};

class Zstd final : public Compressor {
 public:
  bool Init() {
    c_ = ZSTD_createCCtx();
    if (c_ == nullptr) return false;
    ZSTD_CCtx_setParameter(c_, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(c_, ZSTD_c_windowLog, 19);
    return true;
  }
  ~Zstd() override { ZSTD_freeCCtx(c_); }
  bool Append(std::string_view bytes, std::string& out) override {
    return run(bytes, out, ZSTD_e_continue);
  }
  bool Finish(std::string& out) override { return run({}, out, ZSTD_e_end); }

 private:
  bool run(std::string_view bytes, std::string& out, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    while (true) {
      ZSTD_outBuffer o{room_.data(), room_.size(), 0};
      size_t left = ZSTD_compressStream2(c_, &o, &in, mode);
      if (ZSTD_isError(left)) return false;
      out.append(room_.data(), o.pos);
      bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
      if (done) return true;
    }
  }

  ZSTD_CCtx* c_ = nullptr;
  std::vector<char> room_ = std::vector<char>(kRoom);
};

}  // namespace

Coding ChooseCoding(std::string_view accept_encoding) {
  double gzip = -1, zstd = -1, star = -1;
  while (!accept_encoding.empty()) {
    size_t comma = accept_encoding.find(',');
    auto [name, q] = Item(accept_encoding.substr(0, comma));
    if (boost::beast::iequals(name, "gzip") || boost::beast::iequals(name, "x-gzip")) {
      gzip = q;
    } else if (boost::beast::iequals(name, "zstd")) {
      zstd = q;
    } else if (name == "*") {
      star = q;
    }
    if (comma == std::string_view::npos) break;
    accept_encoding.remove_prefix(comma + 1);
  }
  if (gzip < 0) gzip = star;
  if (zstd < 0) zstd = star;
  if (zstd > 0 && zstd >= gzip) return Coding::kZstd;
  if (gzip > 0) return Coding::kGzip;
  return Coding::kIdentity;
}

std::string_view CodingName(Coding coding) {
  return coding == Coding::kZstd ? "zstd" : coding == Coding::kGzip ? "gzip" : "identity";
}

bool CompressibleType(std::string_view type) {
  std::string_view media = Trim(type.substr(0, type.find(';')));
  auto starts = [&](std::string_view p) {
    return media.size() >= p.size() && boost::beast::iequals(media.substr(0, p.size()), p);
  };
  auto ends = [&](std::string_view s) {
    return media.size() >= s.size() &&
           boost::beast::iequals(media.substr(media.size() - s.size()), s);
  };
  return starts("text/") || ends("/json") || ends("+json") || ends("/x-ndjson") ||
         ends("/javascript") || ends("/xml") || ends("+xml");
}

void AddVary(http::fields& head, std::string_view token) {
  auto current = head[http::field::vary];
  if (current.empty()) {
    head.set(http::field::vary, token);
    return;
  }
  std::string_view rest = current;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    if (boost::beast::iequals(Trim(rest.substr(0, comma)), token)) return;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  head.set(http::field::vary, std::string(current) + ", " + std::string(token));
}

std::unique_ptr<Compressor> MakeCompressor(Coding coding) {
  if (coding == Coding::kGzip) {
    auto g = std::make_unique<Gzip>();
    if (g->Init()) return g;
  } else if (coding == Coding::kZstd) {
    auto z = std::make_unique<Zstd>();
    if (z->Init()) return z;
  }
  return nullptr;
}

void CompressWhole(http::response<http::string_body>& res, Coding coding,
                   const CompressSettings& settings) {
  if (coding == Coding::kIdentity || !settings.enabled) return;
  if (res.body().size() < settings.min_size) return;
  if (res.result_int() == 206 || res.result_int() == 416) return;
  if (res.count(http::field::content_encoding) > 0) return;
  if (!CompressibleType(res[http::field::content_type])) return;
  auto compressor = MakeCompressor(coding);
  if (!compressor) return;
  std::string packed;
  if (!compressor->Append(res.body(), packed) || !compressor->Finish(packed)) return;
  res.body() = std::move(packed);
  res.set(http::field::content_encoding, CodingName(coding));
  AddVary(res, "Accept-Encoding");
  res.prepare_payload();
}

}  // namespace web
