#include "web/route/body_params.h"

#include <cctype>

#include "web/route/target.h"

namespace web {

namespace {

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values other than EOF, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of parameter name in a header value of the form
// 'type; a=b; name="c"' (quotes removed; a backslash is kept as it is,
// since browsers percent-encode quotes in names instead). nullopt when absent.
std::optional<std::string_view> HeaderParam(std::string_view value, std::string_view name) {
  size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    size_t eq = value.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = Trim(value.substr(i, eq - i));
    size_t v = eq + 1;
    while (v < value.size() && (value[v] == ' ' || value[v] == '\t')) ++v;
    std::string_view found;
    size_t next;
    if (v < value.size() && value[v] == '"') {
      size_t close = value.find('"', v + 1);
      if (close == std::string_view::npos) return std::nullopt;
      found = value.substr(v + 1, close - v - 1);
      next = value.find(';', close);
    } else {
      next = value.find(';', v);
      found =
          Trim(value.substr(v, next == std::string_view::npos ? std::string_view::npos : next - v));
    }
    if (IEquals(key, name)) return found;
    i = next;
  }
  return std::nullopt;
}

// Splits a multipart/form-data body at its boundary; false when it is not
// framed by it: no first delimiter, a part without its blank line, or no
// closing delimiter.
bool ParseMultipart(std::string_view body, std::string_view boundary,
                    std::vector<std::pair<std::string_view, std::string_view>>& out) {
  if (boundary.empty() || boundary.size() > 70) return false;
  const std::string dash = "--" + std::string(boundary);
  const std::string delimiter = "\r\n" + dash;
  // The first delimiter may open the body or follow a preamble.
  size_t pos;
  if (body.substr(0, dash.size()) == dash) {
    pos = dash.size();
  } else {
    size_t d = body.find(delimiter);
    if (d == std::string_view::npos) return false;
    pos = d + delimiter.size();
  }
  for (;;) {
    // After a delimiter: "--" closes the body, else blanks and CRLF open a part.
    if (body.substr(pos, 2) == "--") return true;
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (body.substr(pos, 2) != "\r\n") return false;
    pos += 2;
    size_t head_end = body.find("\r\n\r\n", pos);
    size_t end = body.find(delimiter, pos);
    if (end == std::string_view::npos) return false;
    std::string_view head;
    std::string_view content;
    if (body.substr(pos, 2) == "\r\n") {  // a part without headers
      head = {};
      content = body.substr(pos + 2, end >= pos + 2 ? end - pos - 2 : 0);
      if (end < pos + 2) return false;
    } else {
      if (head_end == std::string_view::npos || head_end > end) return false;
      head = body.substr(pos, head_end - pos);
      content = body.substr(head_end + 4, end - head_end - 4);
    }
    std::optional<std::string_view> name;
    bool file = false;
    bool form_data = false;
    size_t line_start = 0;
    while (line_start <= head.size() && !head.empty()) {
      size_t line_end = head.find("\r\n", line_start);
      std::string_view line =
          head.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos
                                                                     : line_end - line_start);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) return false;
      if (IEquals(Trim(line.substr(0, colon)), "content-disposition")) {
        std::string_view value = Trim(line.substr(colon + 1));
        form_data = IEquals(Trim(value.substr(0, value.find(';'))), "form-data");
        name = HeaderParam(value, "name");
        file = HeaderParam(value, "filename").has_value();
      }
      if (line_end == std::string_view::npos) break;
      line_start = line_end + 2;
    }
    if (!form_data || !name) return false;
    if (!file) out.emplace_back(*name, content);
    pos = end + delimiter.size();
  }
}

// The decoded value of the first pair under name, decoding nothing else;
// a name is compared in its decoded form without being copied.
std::optional<std::string> FindInForm(std::string_view form, std::string_view name) {
  size_t start = 0;
  while (start <= form.size()) {
    size_t end = form.find('&', start);
    if (end == std::string_view::npos) end = form.size();
    std::string_view piece = form.substr(start, end - start);
    // For "a=1&b=2" start goes 0, 4, 8; the last exceeds the size 7 and ends the loop.
    start = end + 1;
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string_view raw_name = piece.substr(0, eq);
    if (!FormNameIs(raw_name, name)) continue;
    // A name without '=' is present with an empty value, unlike an absent one, which gives
    // nullopt.
    if (eq == std::string_view::npos) return std::string();
    // Only the first '=' splits the pair: "a=b=c" has the value "b=c".
    return DecodeFormPiece(piece.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace

bool IsMediaType(std::string_view content_type, std::string_view type) {
  std::string_view t = Trim(content_type.substr(0, content_type.find(';')));
  return IEquals(t, type);
}

base::Result<BodyParams> BodyParams::Parse(std::string_view content_type, std::string_view body) {
  BodyParams out;
  if (IsMediaType(content_type, "application/x-www-form-urlencoded")) {
    if (!ValidForm(body)) return {BodyParams(), base::Error("form body with a broken escape")};
    out.form_ = body;
  } else if (IsMediaType(content_type, "multipart/form-data")) {
    auto boundary = HeaderParam(content_type, "boundary");
    if (!boundary) return {BodyParams(), base::Error("multipart body without a boundary")};
    if (!ParseMultipart(body, *boundary, out.parts_)) {
      return {BodyParams(), base::Error("multipart body not framed by its boundary")};
    }
  }
  return {std::move(out), base::Error()};
}

std::optional<std::string> BodyParams::Find(std::string_view name) const {
  // Parse fills at most one of form_ and parts_, so an empty form falls through to an empty list
  // and gives nullopt.
  if (!form_.empty()) return FindInForm(form_, name);
  for (const auto& [n, v] : parts_) {
    // Part names are compared as sent, letter case included and no escape decoded; the first match
    // wins.
    if (n == name) return std::string(v);
  }
  return std::nullopt;
}

}  // namespace web
