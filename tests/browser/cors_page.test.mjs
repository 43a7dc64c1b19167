// Cross-origin calls in a real browser (Debian's chromium, headless): a page
// of a listed origin logs in with a preflighted JSON request and reads the
// table routes with the session cookie, paging headers included; a page of
// an origin that is not listed can read nothing.

import assert from "node:assert/strict";
import { once } from "node:events";
import http from "node:http";
import { after, before, describe, test } from "node:test";

import { kWaitMs, launchBrowser } from "./support/chromium.mjs";
import { KorvoServer, TestDatabase, freePort } from "./support/korvo.mjs";

// A page origin of its own: one blank page on a port of 127.0.0.1.
async function pageServer(host = "127.0.0.1") {
  const port = await freePort();
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end("<!doctype html><title>page</title><p>page</p>");
  });
  server.listen(port, "127.0.0.1");
  await once(server, "listening");
  return { server, origin: `http://${host}:${port}` };
}

// Runs in the page: the calls a single-page application makes, each
// reported as its status and what it could read, or the fetch's failure.
async function callApi(api) {
  const report = async (name, promise) => {
    try {
      const r = await promise;
      return [name, { status: r.status, text: await r.text(), range: r.headers.get("content-range") }];
    } catch (e) {
      return [name, { failed: String(e) }];
    }
  };
  const out = {};
  const steps = [
    ["adduser", () => fetch(`${api}/v1/l/adduser`, {
      method: "POST", credentials: "include",
      headers: { "content-type": "application/x-www-form-urlencoded" },
      body: "username=pat&password=pw",
    })],
    ["login", () => fetch(`${api}/v1/l/login`, {
      method: "POST", credentials: "include",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ login: "pat", password: "pw" }),
    })],
    ["read", () => fetch(`${api}/v1/t/items/id,label/true/id?limit=1`, {
      credentials: "include", headers: { prefer: "count=exact" },
    })],
  ];
  for (const [name, call] of steps) {
    const [key, value] = await report(name, call());
    out[key] = value;
  }
  return out;
}

describe("CORS for the listed origins", () => {
  let db;
  let api;
  let listed;
  let unlisted;
  let crossSite;
  let browser;

  before(async () => {
    db = new TestDatabase();
    db.exec(`CREATE TABLE items (id serial PRIMARY KEY, label varchar(40));
             INSERT INTO items (label) VALUES ('red'), ('blue');
             CREATE TABLE dbuser (id serial PRIMARY KEY, login varchar(255) UNIQUE NOT NULL,
                                  password varchar(255));`);
    listed = await pageServer();
    unlisted = await pageServer();
    // localhost is another site than 127.0.0.1, where the API is.
    crossSite = await pageServer("localhost");
    api = await KorvoServer.start({
      runMode: "prod", paramsdb: db.params,
      extraConf: [`CorsOrigins = https://app.example.com, ${listed.origin} ${crossSite.origin}`],
    });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await api?.stop();
    listed?.server.close();
    unlisted?.server.close();
    crossSite?.server.close();
    db?.drop();
  });

  async function run(origin) {
    const context = await browser.newContext();
    const page = await context.newPage();
    page.setDefaultTimeout(kWaitMs);
    await page.goto(`${origin}/`);
    const got = await page.evaluate(callApi, api.origin);
    await context.close();
    return got;
  }

  test("a page of a listed origin logs in and reads with its session", async () => {
    const got = await run(listed.origin);
    assert.equal(got.adduser.status, 200, JSON.stringify(got));
    assert.deepEqual(got.login, { status: 200, text: '{"login":"ok"}', range: null });
    assert.deepEqual(got.read, { status: 200, text: '[{"id":"1","label":"red"}]', range: "0-0/2" });
  });

  test("a listed page of another site logs in but gets no session (SameSite=Lax)", async () => {
    const got = await run(crossSite.origin);
    assert.deepEqual(got.login, { status: 200, text: '{"login":"ok"}', range: null });
    assert.equal(got.read.status, 401, JSON.stringify(got));
  });

  test("a page of another origin can read nothing", async () => {
    const got = await run(unlisted.origin);
    // The form post is sent (a simple request) but its answer stays hidden;
    // the JSON login's preflight is refused, so the login is never sent.
    for (const step of ["adduser", "login", "read"]) {
      assert.match(got[step].failed ?? "", /TypeError/, `${step}: ${JSON.stringify(got)}`);
    }
    // The same calls outside a browser still work: CORS binds browsers only.
    const answer = await fetch(`${api.origin}/v1/l/login`, {
      method: "OPTIONS",
      headers: { origin: unlisted.origin, "access-control-request-method": "POST" },
    });
    assert.equal(answer.status, 404);
    assert.equal(answer.headers.get("access-control-allow-origin"), null);
  });
});
