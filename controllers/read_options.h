// What a table read takes from the request beside its SQL pieces: the page
// (limit, offset), an exact count asked for with "Prefer: count=exact", and
// the form of the answer that Accept prefers.
#ifndef KORVO_CONTROLLERS_READ_OPTIONS_H_
#define KORVO_CONTROLLERS_READ_OPTIONS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "korvo/pg.h"
#include "web/route/context.h"

namespace controllers {

enum class RowFormat { kJson, kCsv, kNdjson };

// The form Accept prefers among JSON, CSV (text/csv) and NDJSON
// (application/x-ndjson): the highest q, the first listed on a tie. CSV and
// NDJSON only when named; wildcards count for JSON; no Accept is JSON.
RowFormat PreferredFormat(std::string_view accept);

// The Content-Type of each form.
std::string_view FormatType(RowFormat format);

// The request parameters limit and offset (absent or empty: none) and the
// Prefer header. A value that is not a whole number from 0 to 2^63-1 is an
// error naming the parameter.
[[nodiscard]] base::Result<korvo::ReadPage> PageFromRequest(const web::Context& ctx);

// True when a Prefer header holds the preference count=exact.
bool PrefersExactCount(std::string_view prefer);

// "FIRST-LAST/TOTAL" of the page's rows among total, "*/TOTAL" when the page
// holds none.
std::string ContentRange(uint64_t total, const korvo::ReadPage& page);

}  // namespace controllers

#endif  // KORVO_CONTROLLERS_READ_OPTIONS_H_
