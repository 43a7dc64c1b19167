// The /swagger page in a real browser (Debian's chromium, headless, driven by
// playwright-core) against the built korvo-ws: served in run mode "dev" with
// Swagger UI from the folder itself, every route shown, routes tried from the
// page; absent in run mode "prod".

import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { kWaitMs, launchBrowser } from "./support/chromium.mjs";
import { operationKeys, readDocument } from "./support/document.mjs";
import { KorvoServer, TestDatabase, sourceDir } from "./support/korvo.mjs";

// KORVO_SCREENSHOT names the file to write (e.g. docs/swagger.png); else the
// picture goes to the test's output folder.
function screenshotPath() {
  if (process.env.KORVO_SCREENSHOT) return path.resolve(process.env.KORVO_SCREENSHOT);
  return path.join(process.env.KORVO_BROWSER_OUT ?? os.tmpdir(), "swagger.png");
}

async function newPage(browser, options = {}) {
  const page = await browser.newPage(options);
  page.setDefaultTimeout(kWaitMs);
  return page;
}

// Blocks whose answer is shown on the page: the next try clears it first, so
// that what it reads is its own answer and not the one before.
const answeredBlocks = new Set();

// Opens the operation block, presses "Try it out", lets fill() set the inputs,
// presses "Execute" and returns the answer the browser received together with
// the status and body the page then shows. Every step waits for the state it
// needs (a block's open state and its Try-it-out state change only when
// clicked, so reading them once the element is there is safe).
async function tryOperation(page, blockId, urlPath, fill = async () => {}) {
  const block = page.locator(`#${blockId}`);
  if (!(await block.evaluate((b) => b.classList.contains("is-open")))) {
    await block.locator(".opblock-summary").first().click();
  }
  await block.locator(".opblock-body").waitFor();

  const tryOut = block.locator("button.try-out__btn");
  if (!(await tryOut.evaluate((b) => b.classList.contains("cancel")))) {
    await tryOut.click();
  }
  // Enabled: the button has turned into "Cancel" and Execute is there.
  await block.locator("button.try-out__btn.cancel").waitFor();
  const execute = block.locator("button.execute");
  await execute.waitFor();

  const shownTable = block.locator(".live-responses-table");
  if (answeredBlocks.has(blockId)) {
    await block.locator("button.btn-clear").click();
    await shownTable.waitFor({ state: "detached" });
  }
  await fill(block);
  const answered = page.waitForResponse((r) => new URL(r.url()).pathname === urlPath);
  await execute.click();
  const response = await answered;
  const shown = shownTable.locator(".response").first();
  await shown.waitFor();
  answeredBlocks.add(blockId);
  return {
    status: response.status(),
    body: await response.text(),
    shownStatus: (await shown.locator(".response-col_status").innerText()).trim(),
    shownBody: await shown.locator(".response-col_description").innerText(),
  };
}

describe("/swagger/ in run mode dev", () => {
  let db;
  let server;
  let browser;
  let page;
  const pageErrors = [];
  const foreignRequests = [];

  before(async () => {
    db = new TestDatabase();
    db.exec(`CREATE TABLE items (id serial PRIMARY KEY, label varchar(40));
             INSERT INTO items (label) VALUES ('red'), ('blue');
             CREATE TABLE dbuser (id serial PRIMARY KEY, login varchar(255) UNIQUE NOT NULL,
                                  password varchar(255));`);
    server = await KorvoServer.start({ runMode: "dev", paramsdb: db.params });
    browser = await launchBrowser();
    page = await newPage(browser, { viewport: { width: 1280, height: 900 } });
    page.on("pageerror", (e) => pageErrors.push(e.message));
    page.on("request", (r) => {
      if (!r.url().startsWith(server.origin + "/") && !r.url().startsWith("data:")) {
        foreignRequests.push(r.url());
      }
    });
    const opened = await page.goto(`${server.origin}/swagger/`);
    assert.equal(opened.status(), 200, server.stderr());
    await page.locator(".opblock").first().waitFor();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    db?.drop();
  });

  test("shows one operation block per route, loaded from the server alone", async () => {
    const shown = await page.locator(".opblock").evaluateAll((blocks) => blocks.map((b) =>
      `${b.querySelector(".opblock-summary-method").textContent} ` +
      b.querySelector(".opblock-summary-path").getAttribute("data-path")));
    assert.equal(shown.length, 13);
    assert.deepEqual(shown.sort(), operationKeys(readDocument()));
    assert.deepEqual(foreignRequests, []);
    assert.deepEqual(pageErrors, []);
  });

  test("the folder's address without the slash shows the page too", async () => {
    const other = await newPage(browser);
    await other.goto(`${server.origin}/swagger`);
    await other.locator(".opblock").first().waitFor();
    assert.equal(new URL(other.url()).pathname, "/swagger/");
    assert.equal(await other.locator(".opblock").count(), 13);
    await other.close();
  });

  test("serves the committed document", async () => {
    const answer = await fetch(`${server.origin}/swagger/openapi.json`);
    assert.equal(answer.status, 200);
    assert.equal(await answer.text(),
      fs.readFileSync(path.join(sourceDir(), "swagger", "openapi.json"), "utf8"));
  });

  test("Try it out on GET /v1/s/ shows the table list", async () => {
    const result = await tryOperation(page, "operations-schema-GetTable", "/v1/s/");
    assert.equal(result.status, 200, result.body);
    assert.deepEqual(JSON.parse(result.body), [{ name: "dbuser" }, { name: "items" }]);
    assert.equal(result.shownStatus, "200");
    assert.match(result.shownBody, /"name": "items"/);

    const file = screenshotPath();
    fs.mkdirSync(path.dirname(file), { recursive: true });
    // From the page's title down to the answer just shown.
    await page.evaluate(() => window.scrollTo(0, 0));
    const answer = await page.locator("#operations-schema-GetTable .live-responses-table").boundingBox();
    await page.screenshot({
      path: file, fullPage: true,
      clip: { x: 0, y: 0, width: 1280, height: Math.ceil(answer.y + answer.height + 16) },
    });
    assert.ok(fs.statSync(file).size > 10000, `${file} looks empty`);
  });

  test("an account made and logged in on the page opens the table routes", async () => {
    const readItems = () => tryOperation(page, "operations-tables-GetAllTable", "/v1/t/items",
      async (block) => block.locator('input[placeholder="table"]').fill("items"));

    const locked = await readItems();
    assert.equal(locked.status, 401, "the table routes need a login");

    const added = await tryOperation(page, "operations-accounts-AddUser", "/v1/l/adduser",
      async (block) => {
        await block.locator('input[placeholder="username"]').fill("alice");
        await block.locator('input[placeholder="password"]').fill("s3cret");
      });
    assert.equal(added.status, 200, added.body);

    const login = await tryOperation(page, "operations-accounts-Login", "/v1/l/login",
      async (block) => block.locator("textarea.body-param__text")
        .fill(JSON.stringify({ login: "alice", password: "s3cret" })));
    assert.equal(login.status, 200, login.body);
    assert.deepEqual(JSON.parse(login.body), { login: "ok" });

    const opened = await readItems();
    assert.equal(opened.status, 200, opened.body);
    assert.deepEqual(JSON.parse(opened.body), [{ id: "1", label: "red" }, { id: "2", label: "blue" }]);
    assert.equal(opened.shownStatus, "200");
    assert.deepEqual(pageErrors, []);
  });
});

describe("/swagger/ in run mode prod", () => {
  let db;
  let server;
  let browser;

  before(async () => {
    db = new TestDatabase();
    server = await KorvoServer.start({ runMode: "prod", paramsdb: db.params });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    db?.drop();
  });

  test("answers 404", async () => {
    const page = await newPage(browser);
    const url = `${server.origin}/swagger/`;
    const answered = page.waitForResponse((r) => r.url() === url);
    // Chromium refuses to show an error answer without a body; the status
    // is what counts here.
    await page.goto(url).catch((e) => {
      if (!/ERR_HTTP_RESPONSE_CODE_FAILURE/.test(e.message)) throw e;
    });
    assert.equal((await answered).status(), 404);
    for (const p of ["/swagger", "/swagger/index.html", "/swagger/openapi.json"]) {
      assert.equal((await fetch(server.origin + p)).status, 404, p);
    }
    // The API itself is there.
    assert.equal((await fetch(`${server.origin}/v1/s/`)).status, 200);
  });
});
