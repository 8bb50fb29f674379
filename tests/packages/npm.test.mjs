// The npm package as users get it (installed from its tarball by tests/packages/test_npm.sh), held
// to the command-line tool: every map kind of cases.py gives the tool's bytes, lines and verdict;
// progress rises; an AbortSignal cancels; four conversions run at once; the README's example runs.
//
// Environment: MAPCOMP_CASES (the folder cases.py wrote), MAPCOMP_CLI (the tool).

import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createRequire } from "node:module";
import test from "node:test";

import { compress, decompress, inspect, MapError, version } from "mapcomp";

const casesDir = process.env.MAPCOMP_CASES;
const cli = process.env.MAPCOMP_CLI;
assert.ok(casesDir && cli, "set MAPCOMP_CASES and MAPCOMP_CLI");
const cases = JSON.parse(readFileSync(join(casesDir, "cases.json"), "utf8"));
const read = (file) => readFileSync(join(casesDir, file));
const caseNamed = (name) => cases.find((each) => each.case === name);
const convert = { compress, decompress };

// A map whose level-19 compression takes a few seconds: text that never quite repeats.
function longMap(megabytes = 24) {
  const size = megabytes << 20;
  const map = new Uint8Array(size);
  map.set(read(caseNamed("standard layout, version 7, compress").input).subarray(0, 2048));
  new DataView(map.buffer).setUint32(8, size, true);
  let state = 7;
  for (let at = 2048; at < size; at++) {
    state = (state * 1103515245 + 12345) & 0x7fffffff;
    map[at] = 97 + ((state >>> 16) % 23);
  }
  return map;
}

// The tool on a map, in a scratch folder: its output bytes.
function toolOutput(verb, bytes, name) {
  const folder = mkdtempSync(join(tmpdir(), "mapcomp-npm-"));
  try {
    writeFileSync(join(folder, name), bytes);
    execFileSync(cli, [verb, name], { cwd: folder, stdio: "ignore" });
    return readFileSync(join(folder, name));
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

test("the version is the program's, as the package's own", () => {
  const packageJson = createRequire(import.meta.url)("mapcomp/package.json");
  assert.equal(version, packageJson.version);
  assert.match(version, /^\d+\.\d+\.\d+$/);
});

test("every map kind: the tool's bytes, lines in order, and success exactly when it exits 0",
     async (t) => {
  for (const each of cases) {
    await t.test(each.case, async () => {
      const lines = [];
      const onLine = (text, isError) => lines.push([isError ? "stderr" : "stdout", text]);
      const outcome = await convert[each.verb](read(each.input), { name: each.name, onLine })
        .then((bytes) => ({ bytes }), (error) => ({ error }));
      assert.deepEqual(lines, each.lines);
      if (each.exit === 0) {
        assert.ifError(outcome.error);
        assert.ok(outcome.bytes instanceof Uint8Array);
        assert.ok(Buffer.from(outcome.bytes).equals(read(each.output)), "not the tool's bytes");
      } else {
        assert.ok(outcome.error instanceof MapError, `not a MapError: ${outcome.error}`);
        assert.equal(outcome.error.status, each.status);
        assert.deepEqual(outcome.error.lines, each.lines.map(([, text]) => text));
        assert.equal(outcome.error.message, each.lines.at(-1)[1]);
      }
    });
  }
});

test("inspect reads the header as the tool does", () => {
  const info = (name) => inspect(read(caseNamed(name).input));
  assert.deepEqual(info("standard layout, version 7, compress"), {
    layout: "standard", cacheVersion: 7, compressed: false, uncompressedSize: 202048,
    luaScripts: false });
  assert.deepEqual(info("demo layout, decompress"), {
    layout: "demo", cacheVersion: 6, compressed: true, uncompressedSize: 202047,
    luaScripts: false });
  assert.equal(info("Lua warning, then progress").luaScripts, true);
  assert.equal(info("standard layout, version 609, compress").cacheVersion, 609);
  // The header is enough.
  const packed = read(caseNamed("standard layout, decompress").input);
  assert.equal(inspect(packed.subarray(0, 2048)).compressed, true);

  // Refused whatever the verb: the tool's refusal, with the name given.
  for (const name of ["shorter than a header", "not a cache file", "Xbox map", "unknown version"]) {
    const each = caseNamed(name);
    assert.throws(() => inspect(read(each.input), { name: each.name }), (error) =>
      error instanceof MapError && error.status === each.status &&
      error.message === each.lines.at(-1)[1] && error.lines.length === 1);
  }
});

test("bad arguments are TypeErrors that say what was expected", async () => {
  await assert.rejects(compress("level1.map"), { name: "TypeError", message: /Uint8Array.*not string/ });
  await assert.rejects(decompress(null), { name: "TypeError", message: /not null/ });
  await assert.rejects(compress(new Uint8Array(3000), { name: 7 }),
                       { name: "TypeError", message: /options\.name must be a string/ });
  await assert.rejects(compress(new Uint8Array(3000), { onProgress: "yes" }),
                       { name: "TypeError", message: /options\.onProgress must be a function/ });
  assert.throws(() => inspect([1, 2, 3]), { name: "TypeError", message: /not Array/ });
  // Too short is the tool's refusal, not a bad argument.
  await assert.rejects(compress(new Uint8Array(100), { name: "tiny.map" }),
                       { name: "MapError", status: "not_a_cache_file",
                         message: "tiny.map is not a cache file" });
});

const long = longMap();

test("progress rises to the whole body, then the map is the tool's", async () => {
  const reports = [];
  const bytes = await compress(long, { name: "long.map",
    onProgress: (done, total, text) => reports.push({ done, total, text }) });
  assert.ok(reports.length >= 3, `only ${reports.length} reports`);
  const body = reports.filter((each) => each.total > 1);
  for (let i = 1; i < body.length; i++) {
    assert.ok(body[i].done >= body[i - 1].done, "progress went back");
  }
  assert.equal(body.at(-1).done, body.at(-1).total);
  assert.equal(body.at(-1).total, long.length - 2048);
  assert.match(body[0].text, /^Compressing long\.map\.\.\. \d+ %/);
  assert.ok(Buffer.from(bytes).equals(toolOutput("compress", long, "long.map")));
});

test("an AbortSignal cancels: at once when already aborted, part way through otherwise",
     async () => {
  await assert.rejects(compress(long, { signal: AbortSignal.abort() }), { name: "AbortError" });
  const atOnce = new AbortController();
  const called = compress(long, { signal: atOnce.signal });
  atOnce.abort();  // before its worker has started
  await assert.rejects(called, { name: "AbortError" });

  const controller = new AbortController();
  let reports = 0;
  let aborted = 0;
  const running = compress(long, { signal: controller.signal, onProgress: (done, total) => {
    reports += 1;
    if (total > 1 && done < total) {  // part way through the body
      aborted = performance.now();
      controller.abort();
    }
  } });
  await assert.rejects(running, { name: "AbortError" });
  console.log(`the promise rejected ${(performance.now() - aborted).toFixed(1)} ms after abort()`);
  // Nothing is heard of a cancelled conversion.
  const heard = reports;
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(reports, heard);

  // A conversion after a cancelled one is whole.
  const again = read(caseNamed("standard layout, version 7, compress").input);
  assert.ok(Buffer.from(await compress(again, { name: "standard.map" }))
    .equals(read(caseNamed("standard layout, version 7, compress").output)));
});

test("four conversions at once, each the tool's", async () => {
  const maps = [0, 1, 2, 3].map((seed) => {
    const map = longMap(8);
    map[5000 + seed] = 33 + seed;  // four different maps
    return map;
  });
  const events = [];
  const outputs = await Promise.all(maps.map((map, i) => compress(map, {
    name: `m${i}.map`,
    onProgress: (done, total) => events.push([i, total > 1 && done === total]),
  })));
  // Each had reported progress before any of them was done: they ran side by side.
  const firstEnd = events.findIndex(([, ended]) => ended);
  const beforeAnyEnded = new Set(events.slice(0, firstEnd).map(([i]) => i));
  assert.equal(beforeAnyEnded.size, 4, `only ${[...beforeAnyEnded]} started before one ended`);
  outputs.forEach((bytes, i) => {
    assert.ok(Buffer.from(bytes).equals(toolOutput("compress", maps[i], `m${i}.map`)), `map ${i}`);
  });
});

test("the README's upload handler runs as written", async () => {
  const readme = readFileSync(join("node_modules", "mapcomp", "README.md"), "utf8");
  const example = readme.split("## Example")[1].match(/```js\n([\s\S]*?)```/)[1];
  writeFileSync("upload-example.mjs", example);
  const server = spawn(process.execPath, ["upload-example.mjs"], {
    env: { ...process.env, PORT: "0" }, stdio: ["ignore", "pipe", "inherit"] });
  try {
    const port = await new Promise((resolve, reject) => {
      server.stdout.on("data", (data) => {
        const found = /port (\d+)/.exec(String(data));
        if (found) resolve(Number(found[1]));
      });
      server.on("exit", (code) => reject(new Error(`the example exited with ${code}`)));
    });
    const post = (body, name) => fetch(`http://127.0.0.1:${port}/?name=${encodeURIComponent(name)}`,
                                      { method: "POST", body });
    const packed = caseNamed("standard layout, decompress");
    const restored = await post(read(packed.input), packed.name);
    assert.equal(restored.status, 200);
    assert.ok(Buffer.from(await restored.arrayBuffer()).equals(read(packed.output)));

    const refused = caseNamed("not compressed");
    const answer = await post(read(refused.input), refused.name);
    assert.equal(answer.status, 422);
    assert.equal(await answer.text(), refused.lines.map(([, text]) => text).join("\n") + "\n");
  } finally {
    server.kill();
  }
});
