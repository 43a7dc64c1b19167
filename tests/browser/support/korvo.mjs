// Runs the built korvo-ws for a test: a temporary working folder with its own
// conf/app.conf, config.json and HOME, a "swagger" link to the repository's
// folder, and a fresh database on the test cluster.

import { spawn, execFileSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

// An environment variable the test cannot run without.
export function required(name) {
  const value = process.env[name];
  if (!value) {
    throw new Error(`${name} is not set: run this test through ctest ` +
      "(tests/browser/CMakeLists.txt sets it), with KORVO_TEST_PARAMSDB " +
      "naming a PostgreSQL cluster");
  }
  return value;
}

export const sourceDir = () => required("KORVO_SOURCE_DIR");

// A TCP port on 127.0.0.1 that nobody listened on a moment ago.
export async function freePort() {
  const server = net.createServer();
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address();
  server.close();
  await once(server, "close");
  return port;
}

function psql(params, sql) {
  execFileSync("psql", ["-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", params, "-c", sql],
    { stdio: ["ignore", "ignore", "pipe"] });
}

// A database of its own on the cluster of KORVO_TEST_PARAMSDB (the service's
// role); KORVO_TEST_ADMIN_PARAMSDB (a superuser) makes and drops it.
export class TestDatabase {
  constructor() {
    this.cluster = required("KORVO_TEST_PARAMSDB");
    this.admin = required("KORVO_TEST_ADMIN_PARAMSDB");
    this.name = `korvo_browser_${process.pid}_${Date.now()}`;
    psql(this.admin, `CREATE DATABASE ${this.name}`);
    // A later key wins in libpq's key/value form.
    this.params = `${this.cluster} dbname=${this.name}`;
  }

  exec(sql) {
    psql(this.params, sql);
  }

  drop() {
    psql(this.admin, `DROP DATABASE IF EXISTS ${this.name} WITH (FORCE)`);
  }
}

async function waitForPort(port, child, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null || child.signalCode !== null) {
      throw new Error(`korvo-ws ended before listening (status ${child.exitCode})`);
    }
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1");
      socket.once("connect", () => { socket.destroy(); resolve(true); });
      socket.once("error", () => resolve(false));
    });
    if (ok) return;
    await sleep(50);
  }
  throw new Error(`korvo-ws did not listen on port ${port} in time`);
}

// The built korvo-ws serving in run mode runMode on a free port.
export class KorvoServer {
  // extraConf: further "key = value" lines for conf/app.conf.
  static async start({ runMode, paramsdb, extraConf = [] }) {
    const binary = required("KORVO_WS_BINARY");
    if (!fs.existsSync(binary)) {
      throw new Error(`${binary} does not exist: build the target korvo-ws first`);
    }
    const port = await freePort();
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), "korvo-browser-"));
    fs.mkdirSync(path.join(folder, "conf"));
    fs.writeFileSync(path.join(folder, "conf", "app.conf"), [
      "appname = korvo-ws",
      `RunMode = ${runMode}`,
      "HTTPAddr = 127.0.0.1",
      `HTTPPort = ${port}`,
      "SessionOn = true",
      "CopyRequestBody = true",
      "AutoRender = false",
      ...extraConf,
      "",
    ].join("\n"));
    fs.writeFileSync(path.join(folder, "config.json"),
      JSON.stringify({ driverdb: "postgres", paramsdb }) + "\n");
    fs.symlinkSync(path.join(sourceDir(), "swagger"), path.join(folder, "swagger"));

    const env = { ...process.env, HOME: folder };
    delete env.KORVO_RUNMODE;  // the run mode comes from app.conf alone
    delete env.driverdb;
    delete env.paramsdb;
    const out = fs.openSync(path.join(folder, "stdout.log"), "w");
    const err = fs.openSync(path.join(folder, "stderr.log"), "w");
    const child = spawn(binary, [], { cwd: folder, env, stdio: ["ignore", out, err] });
    fs.closeSync(out);
    fs.closeSync(err);
    const server = new KorvoServer(child, folder, port);
    try {
      await waitForPort(port, child, 30000);
    } catch (e) {
      await server.stop();
      throw e;
    }
    return server;
  }

  constructor(child, folder, port) {
    this.child = child;
    this.folder = folder;
    this.port = port;
    this.origin = `http://127.0.0.1:${port}`;
  }

  // What the server wrote to standard error so far (for failure messages).
  stderr() {
    try { return fs.readFileSync(path.join(this.folder, "stderr.log"), "utf8"); }
    catch { return ""; }
  }

  // SIGTERM, SIGKILL after a grace period; then the folder goes.
  async stop() {
    const child = this.child;
    if (child.exitCode === null && child.signalCode === null) {
      const exited = once(child, "exit");
      child.kill("SIGTERM");
      const grace = sleep(5000).then(() => "timeout");
      if (await Promise.race([exited, grace]) === "timeout") {
        child.kill("SIGKILL");
        await exited;
      }
    }
    fs.rmSync(this.folder, { recursive: true, force: true });
  }
}
