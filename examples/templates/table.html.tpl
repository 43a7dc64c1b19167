{{! Per-table example. Render one file per table with:
      korvo generate-tables examples/templates/table.html.tpl out html
    which writes out/<table>.html for every table. }}<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>{{Name}}</title>
</head>
<body>
<h1>{{Name}}</h1>
<dl>
{{#Columns}}  <dt id="{{Name}}">{{Name}}</dt><dd title="{{Description}}">{{Description}}</dd>
{{/Columns}}</dl>
{{#Column_id}}<p>This table has a key column <code>{{Name}}</code>.</p>
{{/Column_id}}<script>
var table = {name: "{{Name}}", columns: [{{#Columns}}"{{Name}}"{{#Columns_separator}}, {{/Columns_separator}}{{/Columns}}]};
</script>
</body>
</html>
