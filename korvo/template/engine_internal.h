// ctemplate behind a small interface: a template file parsed with HTML
// contextual auto-escaping switched on whatever the file says, then expanded
// into a string. Each ParsedTemplate has a template cache of its own, so a
// file that changes between loads is always read afresh and loads on
// different threads share nothing.
#ifndef KORVO_TEMPLATE_ENGINE_INTERNAL_H_
#define KORVO_TEMPLATE_ENGINE_INTERNAL_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "korvo/pg.h"

namespace ctemplate {
class TemplateCache;
class TemplateDictionary;
}  // namespace ctemplate

namespace korvo::tpl {

class ParsedTemplate {
 public:
  // Reads the file at path and parses it. Fails, without logging, when the
  // file cannot be read ("open PATH: <system error>") or does not parse
  // ("template PATH: <the engine's fault>").
  [[nodiscard]] static base::Result<std::optional<ParsedTemplate>> FromFile(
      const std::string& path);

  // Parses template text; name stands for the template in error texts. A
  // leading AUTOESCAPE pragma of the text is replaced: the context is always
  // HTML. Warnings of the engine on a template that parses are logged.
  [[nodiscard]] static base::Result<std::optional<ParsedTemplate>> FromText(const std::string& name,
                                                                            std::string_view text);

  ParsedTemplate(ParsedTemplate&&) noexcept;
  ParsedTemplate& operator=(ParsedTemplate&&) noexcept;
  ~ParsedTemplate();

  // The expansion over one data dictionary; without logging, fails with
  // "template NAME: ..." when the engine refuses.
  [[nodiscard]] base::Result<std::string> Expand(const ctemplate::TemplateDictionary& data) const;

 private:
  ParsedTemplate(std::string name, std::unique_ptr<ctemplate::TemplateCache> cache);

  std::string name_;
  std::unique_ptr<ctemplate::TemplateCache> cache_;
};

}  // namespace korvo::tpl

#endif  // KORVO_TEMPLATE_ENGINE_INTERNAL_H_
