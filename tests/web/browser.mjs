// Drives one headless browser, Chromium or Firefox ESR, for test_page.py and page_timing.py, so
// the cases are written once and run in both engines. It reads one JSON command per line on
// standard input and answers each with one JSON line on standard output, in order:
//   {"op": ..., ...}  ->  {"value": ...}  or  {"error": "..."}
//
// usage: node browser.mjs --engine chromium|firefox --modules DIR --downloads DIR [--dark]
//   --modules    the node_modules that npm ci installed from tests/web/package-lock.json
//   --downloads  where every download is saved
//   --dark       the browser prefers the dark colour scheme (Firefox takes it only at start)
import { createRequire } from "node:module";
import { readFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";

const options = { engine: "chromium", modules: null, downloads: null, dark: false };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  const name = argv[i].replace(/^--/, "");
  if (name === "dark") options.dark = true;
  else options[name] = argv[++i];
}
if (!options.modules || !options.downloads || !["chromium", "firefox"].includes(options.engine)) {
  process.stderr.write("usage: node browser.mjs --engine chromium|firefox --modules DIR " +
                       "--downloads DIR [--dark]\n");
  process.exit(2);
}

const require = createRequire(path.join(path.resolve(options.modules), "index.js"));
const puppeteer = require("puppeteer-core");
const axeSource = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

const WIDTH = 1000;
const HEIGHT = 900;
// Long conversions are waited for by the commands themselves, each with its own limit.
const PROTOCOL_TIMEOUT = 3600 * 1000;

async function launch() {
  if (options.engine === "chromium") {
    const profile = mkdtempSync(path.join(tmpdir(), "mapcomp-chromium-"));
    const browser = await puppeteer.launch({
      executablePath: "/usr/bin/chromium",
      headless: true,
      protocolTimeout: PROTOCOL_TIMEOUT,
      defaultViewport: { width: WIDTH, height: HEIGHT },
      downloadBehavior: { policy: "allow", downloadPath: options.downloads },
      args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--disable-dev-shm-usage", `--user-data-dir=${profile}`,
             `--window-size=${WIDTH},${HEIGHT}`],
    });
    return { browser, profile };
  }
  const browser = await puppeteer.launch({
    browser: "firefox",
    protocol: "webDriverBiDi",
    executablePath: "/usr/bin/firefox-esr",
    headless: true,
    protocolTimeout: PROTOCOL_TIMEOUT,
    defaultViewport: { width: WIDTH, height: HEIGHT },
    extraPrefsFirefox: {
      // Downloads are saved, without asking, where the test looks for them.
      "browser.download.folderList": 2,
      "browser.download.dir": options.downloads,
      "browser.download.useDownloadDir": true,
      "browser.download.always_ask_before_handling_new_types": false,
      "browser.helperApps.neverAsk.saveToDisk": "application/octet-stream,application/zip",
      "browser.download.start_downloads_in_tmp_dir": false,
      "browser.download.alwaysOpenPanel": false,
      "browser.download.panel.shown": true,
      // The dark scheme can only be chosen when the browser starts.
      "ui.systemUsesDarkTheme": options.dark ? 1 : 0,
      "layout.css.prefers-color-scheme.content-override": options.dark ? 0 : 1,
    },
  });
  return { browser, profile: null };
}

const { browser, profile } = await launch();
const page = await browser.newPage();
let requests = [];
page.on("request", (request) => requests.push(request.url()));
if (options.engine === "chromium" && options.dark) {
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
}

// The page's own script runs under a policy without 'unsafe-eval'; a command's script is given
// to the browser as one expression, which the driver evaluates outside that policy.
const call = (script, args) => `(function () { ${script}\n}).apply(null, ${JSON.stringify(args)})`;

async function evaluateAsync(script, args, seconds) {
  // arguments[arguments.length - 1] is the callback, as in WebDriver's asynchronous scripts.
  const expression = `new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("timed out after ${seconds} s")), ${seconds * 1000});
    (function () { ${script}\n}).apply(null, [...${JSON.stringify(args)},
      (value) => { clearTimeout(timer); resolve(value); }]);
  })`;
  return page.evaluate(expression);
}

async function element(selector, index = 0) {
  const found = await page.$$(selector);
  if (found.length <= index) throw new Error(`no element ${selector} [${index}]`);
  return found[index];
}

async function audit(tags) {
  if (!(await page.evaluate("typeof axe !== 'undefined'"))) await page.evaluate(axeSource);
  return page.evaluate(`axe.run(document, { runOnly: { type: "tag", values: ${JSON.stringify(tags)} },
      resultTypes: ["violations"] }).then((results) => results.violations.map((v) => ({
        id: v.id, impact: v.impact, tags: v.tags, help: v.help,
        nodes: v.nodes.map((n) => n.target.join(" ") + ": " + n.failureSummary) })))`);
}

const commands = {
  engine: async () => ({ engine: options.engine, version: await browser.version() }),
  goto: ({ url }) => page.goto(url, { waitUntil: "load" }).then(() => null),
  script: ({ script, args = [] }) => page.evaluate(call(script, args)),
  async_script: ({ script, args = [], seconds = 60 }) => evaluateAsync(script, args, seconds),
  upload: async ({ selector, paths }) => (await element(selector)).uploadFile(...paths),
  click: async ({ selector, index = 0 }) => (await element(selector, index)).click(),
  key: async ({ key, shift = false }) => {
    if (shift) await page.keyboard.down("Shift");
    await page.keyboard.press(key);
    if (shift) await page.keyboard.up("Shift");
  },
  screenshot: ({ file }) => page.screenshot({ path: file }).then(() => null),
  viewport: ({ width = WIDTH, height = HEIGHT }) => page.setViewport({ width, height }),
  requests: () => { const asked = requests; requests = []; return asked; },
  audit: ({ tags }) => audit(tags),
  // A script the browser runs in every document this page loads from now on, before the page's
  // own, outside its policy; unpreload takes it away for the loads after.
  preload: ({ script }) => page.evaluateOnNewDocument(script).then(({ identifier }) => identifier),
  unpreload: ({ id }) => page.removeScriptToEvaluateOnNewDocument(id).then(() => null),
  // Chromium's performance trace, for bench/page_timing.py.
  trace_start: ({ file }) => page.tracing.start({ path: file, screenshots: false }),
  trace_stop: () => page.tracing.stop().then(() => null),
};

const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  let answer;
  try {
    const command = JSON.parse(line);
    const value = await commands[command.op](command);
    answer = { value: value === undefined ? null : value };
  } catch (error) {
    answer = { error: String(error && error.stack ? error.stack : error) };
  }
  process.stdout.write(JSON.stringify(answer) + "\n");
}
await browser.close();
if (profile) rmSync(profile, { recursive: true, force: true });
