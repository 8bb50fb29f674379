// The npm package in a browser, as a page loads it: index.js as a module, its worker as a module
// Worker and mapcomp.wasm fetched from beside it, all served over the loopback address. In
// headless Chromium and Firefox ESR (puppeteer-core, as the browser test installs it), a page
// compresses and restores a map, has one refused and one cancelled, and inspects one; the bytes,
// lines and status names must be the tool's (cases.py).
//
//   node npm_browser.mjs <installed package folder> <cases folder> <node_modules with puppeteer-core>

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import http from "node:http";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [packageDir, casesDir, modules] = process.argv.slice(2);
const { default: puppeteer } = await import(
  pathToFileURL(join(modules, "puppeteer-core", "lib", "esm", "puppeteer", "puppeteer-core.js")));
const cases = JSON.parse(readFileSync(join(casesDir, "cases.json"), "utf8"));
const named = (name) => cases.find((each) => each.case === name);
const packing = named("standard layout, version 7, compress");
const refusal = named("not compressed");

const PAGE = `<!doctype html><meta charset="utf-8"><title>loading</title>
<script type="module">
import { compress, decompress, inspect, MapError } from "./mapcomp/index.js";
const get = async (file) => new Uint8Array(await (await fetch(file)).arrayBuffer());
const hex = (bytes) => crypto.subtle.digest("SHA-256", bytes).then((digest) =>
  [...new Uint8Array(digest)].map((byte) => byte.toString(16).padStart(2, "0")).join(""));
const result = {};
try {
  const map = await get("cases/${packing.input}");
  const lines = [];
  const packed = await compress(map, { name: ${JSON.stringify(packing.name)},
                                       onLine: (text, isError) => lines.push([isError, text]) });
  result.packed = await hex(packed);
  result.lines = lines;
  result.restored = await hex(await decompress(packed, { name: "back.map" }));
  result.input = await hex(map);
  try {
    await decompress(await get("cases/${refusal.input}"), { name: ${JSON.stringify(refusal.name)} });
  } catch (error) {
    result.refused = [error instanceof MapError, error.status, error.message];
  }
  const cancel = new AbortController();
  const cancelled = compress(map, { signal: cancel.signal });
  cancel.abort();
  result.cancelled = await cancelled.then(() => "finished", (error) => error.name);
  result.layout = inspect(map).layout;
} catch (error) {
  result.error = String(error);
}
document.title = JSON.stringify(result);
</script>`;

const types = { ".js": "text/javascript", ".wasm": "application/wasm", ".html": "text/html" };
const server = http.createServer((request, response) => {
  const path = decodeURIComponent(new URL(request.url, "http://x").pathname);
  let file = null;
  if (path === "/") file = null;
  else if (path.startsWith("/mapcomp/")) file = join(packageDir, path.slice(9));
  else if (path.startsWith("/cases/")) file = join(casesDir, path.slice(7));
  try {
    const body = file ? readFileSync(file) : Buffer.from(PAGE);
    const type = types[(file ?? ".html").match(/\.[a-z]+$/)?.[0]] ?? "application/octet-stream";
    response.writeHead(200, { "content-type": type }).end(body);
  } catch {
    response.writeHead(404).end();
  }
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const url = `http://127.0.0.1:${server.address().port}/`;

const sha256 = async (file) => {
  const { createHash } = await import("node:crypto");
  return createHash("sha256").update(readFileSync(join(casesDir, file))).digest("hex");
};
let failed = false;
for (const [engine, executablePath] of [["chrome", "/usr/bin/chromium"],
                                        ["firefox", "/usr/bin/firefox-esr"]]) {
  const browser = await puppeteer.launch({ browser: engine, executablePath, headless: true,
                                           args: engine === "chrome" ? ["--no-sandbox"] : [] });
  try {
    const page = await browser.newPage();
    page.on("pageerror", (error) => console.log(`${engine}: ${error.message}`));
    await page.goto(url);
    await page.waitForFunction(() => document.title.startsWith("{"), { timeout: 120000 });
    const result = JSON.parse(await page.title());
    assert.equal(result.error, undefined);
    assert.equal(result.packed, await sha256(packing.output));
    assert.deepEqual(result.lines, packing.lines.map(([stream, text]) => [stream === "stderr", text]));
    assert.equal(result.restored, result.input);
    assert.deepEqual(result.refused, [true, refusal.status, refusal.lines.at(-1)[1]]);
    assert.equal(result.cancelled, "AbortError");
    assert.equal(result.layout, "standard");
    console.log(`ok     the package in ${engine}: the tool's bytes and lines, refused, cancelled`);
  } catch (error) {
    failed = true;
    console.log(`FAILED the package in ${engine}: ${error.message}`);
  } finally {
    await browser.close();
  }
}
server.close();
process.exit(failed ? 1 : 0);
