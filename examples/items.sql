-- The example table of the README: made once, with three rows, by
-- scripts/run.sh (and by the test that runs the README's examples).
CREATE TABLE IF NOT EXISTS items (id serial primary key, label varchar(80));
INSERT INTO items (label)
  SELECT label FROM (VALUES ('red'), ('blue'), ('green')) AS v(label)
  WHERE NOT EXISTS (SELECT 1 FROM items);
