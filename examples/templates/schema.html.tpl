{{! Whole-schema example. Render it with:
      korvo generate examples/templates/schema.html.tpl schema.html
    Every value is HTML-escaped for where it stands, without asking. }}<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Database schema</title>
</head>
<body>
<h1>Tables</h1>
<ul>
{{#Tbl}}  <li><a href="#{{Name}}">{{Name}}</a></li>
{{/Tbl}}</ul>
{{#Tbl}}
<h2 id="{{Name}}">{{Name}}</h2>
<table>
<tr><th>Column</th><th>Description</th></tr>
{{#Columns}}<tr><td>{{Name}}</td><td>{{Description}}</td></tr>
{{/Columns}}</table>
{{#Column_id}}<p>Rows are identified by <code>{{Name}}</code> ({{Description}}).</p>
{{/Column_id}}{{/Tbl}}
<h2>Links</h2>
<ul>
{{#Lnk}}  <li>{{Source}} &rarr; <a href="#{{Destination}}">{{Destination}}</a></li>
{{/Lnk}}</ul>
<script>
var tables = [{{#Tbl}}"{{Name}}"{{#Tbl_separator}}, {{/Tbl_separator}}{{/Tbl}}];
</script>
</body>
</html>
