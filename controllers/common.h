// What the three controllers share: the per-request database handle, the
// error object, list splitting and whole-line writes to stdout/stderr.
#ifndef KORVO_CONTROLLERS_COMMON_H_
#define KORVO_CONTROLLERS_COMMON_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "json/decode_bound.h"
#include "korvo/pg.h"
#include "web/route/context.h"

namespace controllers {

// A Db from the environment variables driverdb and paramsdb, read on every
// request (start-up writes them once before serving), with the statement
// time limit. It lives until the request's answer has been written, and is
// closed then; its statements are cancelled when the client goes away before
// that.
korvo::Db& OpenForRequest(web::Context& ctx);
// The same for a Db opened elsewhere (e.g. on a standby).
korvo::Db& KeepForRequest(web::Context& ctx, korvo::Db opened);

// The statement time limit of every request's Db, in milliseconds (0: none).
// Set once by start-up before serving; only read afterwards.
void SetStatementTimeout(int64_t milliseconds);

// {"error": text}
boost::json::value ErrorObject(const korvo::Error& err);

// Cuts text at every ","; nothing trimmed, empty pieces kept; "" gives one
// empty piece.
std::vector<std::string> SplitList(std::string_view text);

// A record decoded from a JSON body; anything but an object is empty. Its
// json_text holds the body's own text of each value that is not a string.
// Decoding takes at most what json/decode_bound.h allows, each step asked of
// charge (the request's share of the body budget, see BodyCharge); past it
// the record is empty, as for a malformed body.
korvo::AssRow DecodeRecord(std::string_view body, jsonio::Charge charge = {});

// The request's share of the body budget, for decoding its body.
jsonio::Charge BodyCharge(web::Context& ctx);

// One whole line (a line end is added), written at once and unbuffered, with
// its control characters escaped (a value must not start a line of its own).
// The standard error line (a record about to be written) is also cut to its
// first 4 KiB, as the statement it becomes is in the library's log.
void StdoutLine(std::string_view text);
void StderrLine(std::string_view text);

}  // namespace controllers

#endif  // KORVO_CONTROLLERS_COMMON_H_
