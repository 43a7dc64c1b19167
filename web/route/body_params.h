// Request parameters carried in the body: a form-encoded body, or the text
// parts of a multipart/form-data body (file parts are passed over). Nothing
// is copied when the body is read: values are found in the body itself, and
// a form value is decoded only when a handler asks for it.
#ifndef KORVO_WEB_BODY_PARAMS_H_
#define KORVO_WEB_BODY_PARAMS_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace web {

class BodyParams {
 public:
  BodyParams() = default;

  // Reads body by its Content-Type value; a body of any other type has no
  // parameters. Fails for a form-encoded body with a broken escape and for a
  // multipart/form-data body without a boundary or not framed by it. The
  // result refers into body, which must outlive it unchanged.
  [[nodiscard]] static base::Result<BodyParams> Parse(std::string_view content_type,
                                                      std::string_view body);

  // The first value sent under name (form pairs in order, or text parts in
  // order), decoded; nullopt when there is none.
  std::optional<std::string> Find(std::string_view name) const;

 private:
  std::string_view form_;                                             // the whole form-encoded body
  std::vector<std::pair<std::string_view, std::string_view>> parts_;  // name, value
};

// True for a Content-Type value naming the media type (any letter case,
// parameters after ";" allowed).
bool IsMediaType(std::string_view content_type, std::string_view type);

}  // namespace web

#endif  // KORVO_WEB_BODY_PARAMS_H_
