// The built korvo-ws answers as swagger/openapi.json says: every request of
// the table below reaches one documented operation, gets a status that the
// operation documents, and a body that fits the schema documented for that
// status (or no body where none is documented). Together the requests try
// every operation of the document.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { SchemaChecker, operation, operationKeys, resolvedDocument } from "./support/document.mjs";
import { KorvoServer, TestDatabase } from "./support/korvo.mjs";

const kMaxMemory = 4096;

const json = (value) => ({ type: "application/json", body: JSON.stringify(value) });
const form = (text) => ({ type: "application/x-www-form-urlencoded", body: text });

// op: the documented operation the request reaches; status: what the service
// answers. Run in order on one session.
const kCases = [
  { op: "GET /v1/s/", path: "/v1/s/", status: 200 },
  { op: "GET /v1/s/{table}", path: "/v1/s/items", status: 200 },
  { op: "GET /v1/s/{table}", path: "/v1/s/nosuch", status: 200, error: true },
  { op: "GET /v1/t/{table}", path: "/v1/t/items", status: 401 },
  { op: "POST /v1/l/adduser", path: "/v1/l/adduser", ...form("username=alice&password=s3cret"), status: 200 },
  { op: "POST /v1/l/adduser", path: "/v1/l/adduser", ...form("username=alice&password=other"), status: 403 },
  { op: "POST /v1/l/login", path: "/v1/l/login", ...json({ login: "alice", password: "wrong" }), status: 200 },
  { op: "POST /v1/l/login", path: "/v1/l/login", ...json({ login: "", password: "" }), status: 403 },
  { op: "POST /v1/l/login", path: "/v1/l/login", ...json({ login: "alice", password: "s3cret" }), status: 200 },
  { op: "POST /v1/l/login", path: "/v1/l/login", ...json({ login: "alice", password: "s3cret" }), status: 403 },
  { op: "POST /v1/l/login", path: "/v1/l/login?_method=PUT", status: 405 },
  { op: "GET /v1/t/{table}", path: "/v1/t/items", status: 200 },
  { op: "GET /v1/t/{table}", path: "/v1/t/nosuch", status: 200, error: true },
  { op: "GET /v1/t/{table}", path: "/v1/t/items?limit=1&offset=1", status: 200 },
  { op: "GET /v1/t/{table}", path: "/v1/t/items?limit=-1", status: 400, error: true },
  { op: "POST /v1/t/{table}", path: "/v1/t/items?offset=x", ...json({ columns: "label" }), status: 400, error: true },
  { op: "GET /v1/t/{table}/{columns}", path: "/v1/t/items/id,label", status: 200 },
  { op: "GET /v1/t/{table}/{columns}", path: "/v1/t/items/nosuch", status: 200, error: true },
  { op: "GET /v1/t/{table}/{columns}/{restriction}", path: "/v1/t/items/id,label/id%3E100", status: 200 },
  { op: "GET /v1/t/{table}/{columns}/{restriction}/{sortkeys}", path: "/v1/t/items/id,label/id%3E0/label", status: 200 },
  { op: "GET /v1/t/{table}/{columns}/{restriction}/{sortkeys}/{dir}", path: "/v1/t/items/id,label/id%3E0/label/desc", status: 200 },
  { op: "POST /v1/t/{table}", path: "/v1/t/items", ...json({ columns: "label", sortkeys: "label" }), status: 200 },
  { op: "POST /v1/t/{table}", path: "/v1/t/items", ...json({ restriction: "nosuch" }), status: 200, error: true },
  { op: "PUT /v1/t/{table}", path: "/v1/t/items", ...json({ label: "green" }), status: 200 },
  { op: "PUT /v1/t/{table}", path: "/v1/t/nosuch", ...json({ label: "green" }), status: 400 },
  { op: "PUT /v1/t/{table}", path: "/v1/t/items", ...json({ label: "x".repeat(2 * kMaxMemory) }), status: 413 },
  { op: "DELETE /v1/t/{table}", path: "/v1/t/items", ...json({ id: 1 }), status: 200 },
  { op: "DELETE /v1/t/{table}", path: "/v1/t/nosuch", ...json({ id: 1 }), status: 400 },
  { op: "POST /v1/t/{table}", path: "/v1/t/items?_method=PUT", ...json({ label: "pink" }), status: 200 },
  { op: "POST /v1/t/{table}", path: "/v1/t/items?_method=DELETE", ...json({ id: 2 }), status: 200 },
  { op: "POST /v1/l/logout", path: "/v1/l/logout", status: 200 },
  { op: "GET /v1/t/{table}", path: "/v1/t/items", status: 401 },
];

// With the database out of reach.
const kUnreachableCases = [
  { op: "GET /v1/s/", path: "/v1/s/", status: 200, error: true },
  { op: "POST /v1/l/adduser", path: "/v1/l/adduser", ...form("username=bob&password=x"), status: 500 },
];

// Sends the case's request with the session cookie of jar, keeps the cookie
// the answer sets, and returns the status, content type and body text.
async function send(origin, jar, c) {
  const [method] = c.op.split(" ");
  const headers = {};
  if (jar.cookie) headers.cookie = jar.cookie;
  if (c.type) headers["content-type"] = c.type;
  const answer = await fetch(origin + c.path, { method, headers, body: c.body });
  const setCookie = answer.headers.get("set-cookie");
  if (setCookie) jar.cookie = setCookie.split(";")[0];
  return {
    status: answer.status,
    type: (answer.headers.get("content-type") ?? "").split(";")[0].trim(),
    text: await answer.text(),
  };
}

// The case's answer against the documented operation.
function checkAnswer(doc, checker, c, got) {
  const where = `${c.op} as ${c.path}`;
  assert.equal(got.status, c.status, `${where}: ${got.text}`);
  const response = operation(doc, c.op).responses[String(got.status)];
  assert.ok(response, `${where}: status ${got.status} is not documented`);
  if (!response.content) {
    assert.equal(got.text, "", `${where}: documented without a body`);
    return;
  }
  const media = response.content[got.type];
  assert.ok(media, `${where}: ${got.type || "no content type"} is not documented ` +
    `for ${got.status} (documented: ${Object.keys(response.content)})`);
  const value = got.type === "application/json" ? JSON.parse(got.text) : got.text;
  assert.equal(checker.problem(media.schema, value), "", `${where}: ${got.text}`);
  if (c.error) assert.ok(value && typeof value.error === "string", `${where}: not the error object`);
}

describe("answers of korvo-ws against openapi.json", () => {
  let doc;
  let db;
  let server;
  let unreachable;
  const checker = new SchemaChecker();

  before(async () => {
    doc = await resolvedDocument();
    db = new TestDatabase();
    db.exec(`CREATE TABLE items (id serial PRIMARY KEY, label varchar(40));
             INSERT INTO items (label) VALUES ('red'), ('blue'), ('amber');
             CREATE TABLE dbuser (id serial PRIMARY KEY, login varchar(255) UNIQUE NOT NULL,
                                  password varchar(255));`);
    const extraConf = [`MaxMemory = ${kMaxMemory}`];
    server = await KorvoServer.start({ runMode: "prod", paramsdb: db.params, extraConf });
    // Port 1 on the loopback: nothing listens there.
    unreachable = await KorvoServer.start({
      runMode: "prod", extraConf,
      paramsdb: "host=127.0.0.1 port=1 user=test dbname=test sslmode=disable connect_timeout=5",
    });
  });

  after(async () => {
    await server?.stop();
    await unreachable?.stop();
    db?.drop();
  });

  test("every case names a documented operation, and every operation has a case", () => {
    const tried = new Set([...kCases, ...kUnreachableCases].map((c) => c.op));
    assert.deepEqual([...tried].sort(), operationKeys(doc));
  });

  test("a logged-in session gets the documented answers", async () => {
    const jar = {};
    for (const c of kCases) checkAnswer(doc, checker, c, await send(server.origin, jar, c));
  });

  test("with the database out of reach the answers are documented too", async () => {
    const jar = {};
    for (const c of kUnreachableCases) {
      checkAnswer(doc, checker, c, await send(unreachable.origin, jar, c));
    }
  });
});
