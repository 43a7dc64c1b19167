// The Transfer-Encoding of a request: the only coding this server decodes is
// chunked, and only as the one and final coding.
#ifndef KORVO_WEB_TRANSFER_CODING_H_
#define KORVO_WEB_TRANSFER_CODING_H_

#include <string_view>
#include <vector>

namespace web {

enum class TransferCodingVerdict {
  kChunked,    // the codings are exactly one "chunked" (any case, no parameters)
  kMalformed,  // not a list of transfer-codings, empty, "chunked" twice, with
               // parameters, or not last: the body's framing is unknown
  kUnknown,    // well-formed, but names a coding other than chunked
};

// Judges the values of every Transfer-Encoding field of one request, in the
// order received (they form one list). Empty list elements are skipped, as
// the list syntax allows, but at least one coding must remain.
TransferCodingVerdict JudgeTransferCodings(const std::vector<std::string_view>& values);

}  // namespace web

#endif  // KORVO_WEB_TRANSFER_CODING_H_
