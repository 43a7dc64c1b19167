/*
 * Cuts raw request text at its separators first and percent-decodes the pieces afterwards, so an
 * escaped separator stays data. SplitTarget parts the path from the query; the path then suits
 * SplitPath, the query ParseForm. Those two share ForEachPiece and Decode, and one broken escape
 * makes them reject the whole text. The views SplitTarget returns point into the caller's target,
 * apart from the literal "/".
 */
#include "web/route/target.h"

#include <algorithm>
#include <cctype>

#include <boost/url/decode_view.hpp>
#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>

namespace web {

namespace {

std::optional<std::string> Decode(std::string_view piece, bool plus_as_space) {
  auto pct = boost::urls::make_pct_string_view(piece);
  if (!pct) return std::nullopt;
  boost::urls::encoding_opts opts;
  opts.space_as_plus = plus_as_space;
  return pct->decode(opts);
}

bool IsAbsoluteForm(std::string_view target) {
  size_t sep = target.find("://");
  if (sep != 4 && sep != 5) return false;
  std::string scheme(target.substr(0, sep));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https";
}

// Calls fn for every non-empty piece of text between separators; stops and
// returns false as soon as fn does.
template <class Fn>
bool ForEachPiece(std::string_view text, char separator, Fn fn) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    if (!piece.empty() && !fn(piece)) return false;
    // After the last piece end is text.size(), so start becomes one more and the loop ends.
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<Segments> SplitPath(std::string_view raw_path) {
  Segments out;
  bool ok = ForEachPiece(raw_path, '/', [&](std::string_view piece) {
    auto decoded = Decode(piece, false);
    // The NUL test needs the decoded text, since "%00" shows up there and not in the raw piece.
    if (!decoded || decoded->find('\0') != std::string::npos) return false;
    if (!decoded->empty()) out.push_back(std::move(*decoded));
    return true;
  });
  if (!ok) return std::nullopt;
  return out;
}

// Does not escape again: "/a%2Fb" splits into the one segment "a/b" and joins to "/a/b", so the
// result is not fit for splitting a second time.
std::string JoinPath(const Segments& segments) {
  if (segments.empty()) return "/";
  std::string out;
  for (const auto& s : segments) {
    out += '/';
    out += s;
  }
  return out;
}

std::pair<std::string_view, std::string_view> SplitTarget(std::string_view target) {
  size_t hash = target.find('#');
  if (hash != std::string_view::npos) target = target.substr(0, hash);
  // HTTP/1.1 servers must accept the absolute form; the authority is not
  // looked at.
  if (IsAbsoluteForm(target)) {
    target.remove_prefix(target.find("://") + 3);
    target.remove_prefix(std::min(target.find_first_of("/?"), target.size()));
    if (target.empty()) return {"/", {}};
    if (target.front() == '?') return {"/", target.substr(1)};
  }
  size_t q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

std::optional<Params> ParseForm(std::string_view text) {
  Params out;
  bool ok = ForEachPiece(text, '&', [&](std::string_view piece) {
    // The first "=" divides the piece, so "a=b=c" has the value "b=c". Without one, substr(0,
    // npos) takes the whole piece as the name.
    size_t eq = piece.find('=');
    auto name = Decode(piece.substr(0, eq), true);
    auto value = eq == std::string_view::npos ? std::optional<std::string>(std::string())
                                              : Decode(piece.substr(eq + 1), true);
    if (!name || !value) return false;
    out.emplace_back(std::move(*name), std::move(*value));
    return true;
  });
  if (!ok) return std::nullopt;
  return out;
}

bool ValidForm(std::string_view text) {
  return ForEachPiece(text, '&', [](std::string_view piece) {
    // Checking the undivided piece agrees with ParseForm, because "=" is no hex digit and cannot
    // be part of a valid escape.
    return static_cast<bool>(boost::urls::make_pct_string_view(piece));
  });
}

std::optional<std::string> DecodeFormPiece(std::string_view piece) { return Decode(piece, true); }

bool FormNameIs(std::string_view raw, std::string_view name) {
  auto pct = boost::urls::make_pct_string_view(raw);
  if (!pct) return false;
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  return boost::urls::decode_view(*pct, opts) == name;
}

std::optional<std::string> FindParam(const Params& params, std::string_view name) {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return std::nullopt;
}

}  // namespace web
