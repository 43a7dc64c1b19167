// Request targets: the path cut into decoded segments, and the name/value
// pairs of a query string or form body.
#ifndef KORVO_WEB_TARGET_H_
#define KORVO_WEB_TARGET_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

using Segments = std::vector<std::string>;
using Params = std::vector<std::pair<std::string, std::string>>;

// Splits a raw path at "/", percent-decodes each piece and drops the empty
// ones, so repeated and trailing slashes vanish. nullopt when a piece holds
// a broken escape such as %zz or a decoded NUL byte. "+" stays "+".
[[nodiscard]] std::optional<Segments> SplitPath(std::string_view raw_path);

// "/" followed by the segments joined by "/"; "/" for none.
std::string JoinPath(const Segments& segments);

// Splits a request target into its path and query ("?" and after, without
// "?"); a fragment is dropped. An absolute-form target
// ("http://host/a?x") gives the path and query after its authority ("/"
// when there is no path).
std::pair<std::string_view, std::string_view> SplitTarget(std::string_view target);

// Parses "a=1&b=x+y" pairs in order, "+" as a blank, percent-decoded; empty
// pieces between "&" are skipped, a piece without "=" has an empty value.
// nullopt when an escape is broken.
[[nodiscard]] std::optional<Params> ParseForm(std::string_view text);

// True when every escape of a form text is well formed (what ParseForm
// accepts), without keeping anything.
bool ValidForm(std::string_view text);

// One name or value of a form text decoded ("+" as a blank); nullopt when
// an escape is broken.
std::optional<std::string> DecodeFormPiece(std::string_view piece);

// True when the raw form name decodes to name (compared without a copy).
bool FormNameIs(std::string_view raw, std::string_view name);

// The first value stored under name, if any.
std::optional<std::string> FindParam(const Params& params, std::string_view name);

}  // namespace web

#endif  // KORVO_WEB_TARGET_H_
