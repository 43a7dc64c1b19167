#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/line.h"
#include "korvo/log_internal.h"
#include "korvo/pg.h"
#include "korvo/schema/schema.h"
#include "korvo/template/template.h"
#include "korvo/template/data_internal.h"
#include "korvo/template/engine_internal.h"
#include "korvo/template/files_internal.h"

namespace korvo {
namespace {

// Opens the output, renders into it and closes it; every failure is logged
// once and returned. What was rendered is written even when rendering
// failed part way.
template <typename Data>
Error renderToFile(const tpl::ParsedTemplate& parsed, const Data& data, const std::string& path) {
  auto [file, open_err] = tpl::OutputFile::Create(path);
  if (open_err) {
    internal::Log({"create file: ", open_err.text()});
    return open_err;
  }
  auto [text, render_err] = tpl::Render(parsed, data);
  Error err = file->Write(text);
  if (render_err) err = render_err;
  Error close_err = file->Close();
  if (!err) err = close_err;
  if (err) internal::Log(err.text());
  return err;
}

}  // namespace

Error GenerateTemplate(Db& db, const std::string& templateFilename,
                       const std::string& generatedFilename) {
  auto [tables, schema_err] = GetSchema(db);
  if (schema_err) {
    internal::Log(schema_err.text());
    return schema_err;
  }
  const std::vector<TableInfo> no_tables;
  const std::vector<TableInfo>& listed = tables ? *tables : no_tables;
  // The tables' names on standard output, one a line, for the operator.
  for (const TableInfo& table : listed) base::WriteLine(STDOUT_FILENO, table.Name);
  const std::vector<Link> links = buildLinks(listed);

  auto [parsed, parse_err] = tpl::ParsedTemplate::FromFile(templateFilename);
  if (parse_err) {
    internal::Log(parse_err.text());
    return parse_err;
  }
  const tpl::TemplateData data{tables ? &*tables : nullptr, links.empty() ? nullptr : &links};
  return renderToFile(*parsed, data, generatedFilename);
}

Error GenerateTableTemplates(Db& db, const std::string& templateFilename,
                             const std::string& outputFolder, const std::string& extension) {
  auto [tables, schema_err] = GetSchema(db);
  if (schema_err) {
    internal::Log(schema_err.text());
    return schema_err;
  }
  if (!tables) return Error();
  for (const TableInfo& table : *tables) {
    // Read again for every table: the file may change while we run.
    auto [parsed, parse_err] = tpl::ParsedTemplate::FromFile(templateFilename);
    if (parse_err) {
      internal::Log(parse_err.text());
      return parse_err;
    }
    Error err = renderToFile(*parsed, table, outputFolder + "/" + table.Name + "." + extension);
    if (err) return err;
  }
  return Error();
}

}  // namespace korvo
