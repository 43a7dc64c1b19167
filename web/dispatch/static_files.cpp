#include "web/dispatch/static_files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "base/file.h"
#include "web/dispatch/pages.h"

namespace web {

namespace fs = std::filesystem;

namespace {

// Everything but unreserved characters is encoded, "/" included: "50%" becomes "50%25" and "a?b"
// becomes "a%3Fb".
std::string UrlEscapeSegment(const std::string& s) {
  return boost::urls::encode(s, boost::urls::unreserved_chars);
}

StaticAnswer Listing(const fs::path& dir, const Segments& path) {
  std::vector<std::pair<std::string, bool>> entries;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::error_code ec2;
    entries.emplace_back(e.path().filename().string(), e.is_directory(ec2));
  }
  std::sort(entries.begin(), entries.end());
  // The segments are decoded: escape them again, or a folder named "50%"
  // or "a?b" links to a path that is refused or names something else.
  std::string base = "/";
  for (const auto& seg : path) base += UrlEscapeSegment(seg) + "/";
  std::string title = "Index of " + HtmlEscape(JoinPath(path));
  std::string page = "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>" + title +
                     "</title></head>\n<body>\n<h1>" + title + "</h1>\n<ul>\n";
  for (const auto& [name, is_dir] : entries) {
    std::string shown = name + (is_dir ? "/" : "");
    page += "<li><a href=\"" + HtmlEscape(base + UrlEscapeSegment(name)) + (is_dir ? "/" : "") +
            "\">" + HtmlEscape(shown) + "</a></li>\n";
  }
  page += "</ul>\n</body>\n</html>\n";
  return {200, kHtmlType, std::move(page), {}};
}

}  // namespace

std::string ContentTypeFor(const std::string& filename) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".yaml", "application/yaml"},
      {".yml", "application/yaml"},
      {".xml", "text/xml; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".map", "application/json"},
      {".pdf", "application/pdf"},
  };
  std::string ext = fs::path(filename).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::optional<StaticAnswer> ServeStatic(const std::vector<StaticMapping>& mappings,
                                        bool directory_index, const Segments& path) {
  const StaticMapping* best = nullptr;
  for (const auto& m : mappings) {
    // Keeps std::equal from reading past the end of path. Whole segments are compared, so the
    // prefix "static" does not match /staticfiles/a.css.
    if (m.prefix.size() > path.size()) continue;
    if (!std::equal(m.prefix.begin(), m.prefix.end(), path.begin())) continue;
    // On equal length the earlier mapping stays. Only the winner is searched: a file missing from
    // its folder is not looked for under a shorter prefix.
    if (best == nullptr || m.prefix.size() > best->prefix.size()) best = &m;
  }
  if (best == nullptr) return std::nullopt;
  fs::path file(best->folder);
  for (size_t i = best->prefix.size(); i < path.size(); ++i) {
    const std::string& seg = path[i];
    // Checked before the append: ".." would climb out of the folder, and a segment starting with
    // "/" would replace the whole path built so far.
    if (seg == "." || seg == ".." || seg.find('/') != std::string::npos) return std::nullopt;
    file /= seg;
  }
  std::error_code ec;
  auto st = fs::status(file, ec);
  if (ec) return std::nullopt;
  if (fs::is_regular_file(st)) {
    return StaticAnswer{200, ContentTypeFor(file.filename().string()), {}, file.string()};
  }
  // Missing paths and special files such as sockets also end up as nullopt.
  if (!fs::is_directory(st)) return std::nullopt;
  fs::path index = file / "index.html";
  if (fs::is_regular_file(index, ec)) return StaticAnswer{200, kHtmlType, {}, index.string()};
  if (directory_index) return Listing(file, path);
  return StaticAnswer{404, kHtmlType, ErrorPage(404), {}};
}

}  // namespace web
