// mapcomp for JavaScript: compresses and decompresses map cache files with the same WebAssembly
// core as mapcomp's web page, so every byte and every line is the command line's. Each conversion
// runs in a worker of its own (worker_threads in Node, a Worker in browsers), several at once; the
// calling thread only inspects headers. Every rule and every word comes from the core.

import { instantiate } from "./core.js";

const inNode = typeof process === "object" && typeof process.versions?.node === "string";
const here = (file) => new URL(file, import.meta.url);

// Compiled once; every worker instantiates this same module.
async function compileCore() {
  if (inNode) {
    const { readFile } = await import("node:fs/promises");
    return WebAssembly.compile(await readFile(here("mapcomp.wasm")));
  }
  const response = await fetch(here("mapcomp.wasm"));
  if (!response.ok) throw new Error(`mapcomp: could not load mapcomp.wasm (${response.status})`);
  return WebAssembly.compile(await response.arrayBuffer());
}

const wasm = await compileCore();
// The calling thread's own instance, for inspect() and the version: neither converts anything.
const core = await instantiate(wasm);
const NodeWorker = inNode ? (await import("node:worker_threads")).Worker : null;

/** The program's version, e.g. "1.0.4". */
export const version = core.UTF8ToString(core._web_version());

/** Raised (as a rejection) for every map the command line would refuse. */
export class MapError extends Error {
  constructor(status, lines, message) {
    super(message);
    this.name = "MapError";
    /** The C library's name of the refusal, e.g. "already_compressed". */
    this.status = status;
    /** Every line the command line prints for this map, in order, without newlines. */
    this.lines = lines;
  }
}

// ---- arguments --------------------------------------------------------------------------------

function mapBytes(value, caller) {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  const kind = value === null ? "null" : typeof value === "object" ? value.constructor?.name : typeof value;
  throw new TypeError(`mapcomp.${caller}() takes the map's bytes (a Uint8Array, Buffer or ` +
                      `ArrayBuffer), not ${kind}`);
}

function options(given = {}, caller) {
  if (given === null || typeof given !== "object") {
    throw new TypeError(`mapcomp.${caller}(): the options must be an object`);
  }
  const { name = "map", onProgress, onLine, signal } = given;
  if (typeof name !== "string") {
    throw new TypeError(`mapcomp.${caller}(): options.name must be a string`);
  }
  for (const [key, value] of [["onProgress", onProgress], ["onLine", onLine]]) {
    if (value !== undefined && typeof value !== "function") {
      throw new TypeError(`mapcomp.${caller}(): options.${key} must be a function`);
    }
  }
  if (signal !== undefined && typeof signal?.addEventListener !== "function") {
    throw new TypeError(`mapcomp.${caller}(): options.signal must be an AbortSignal`);
  }
  return { name, onProgress, onLine, signal };
}

// ---- workers ----------------------------------------------------------------------------------

// One worker per conversion, given back to the system with its heap as soon as the map is done;
// at most this many run at once, the rest wait their turn.
async function processors() {
  if (!inNode) return navigator.hardwareConcurrency ?? 1;
  const os = await import("node:os");
  return os.availableParallelism?.() ?? os.cpus().length;
}
let mostAtOnce = Math.max(4, await processors());
let running = 0;
const waiting = [];

/** How many conversions may run at once (at least 1); the default is max(4, processors). */
export function setConcurrency(count) {
  if (!Number.isInteger(count) || count < 1) {
    throw new RangeError("mapcomp.setConcurrency() takes a whole number of at least 1");
  }
  mostAtOnce = count;
  startWaiting();
}

function startWaiting() {
  while (running < mostAtOnce && waiting.length > 0) {
    running += 1;
    waiting.shift()();
  }
}

function takeTurn(signal) {
  return new Promise((resolve, reject) => {
    const go = () => {
      signal?.removeEventListener("abort", leave);
      resolve();
    };
    const leave = () => {
      const at = waiting.indexOf(go);
      if (at >= 0) waiting.splice(at, 1);
      reject(signal.reason);
    };
    waiting.push(go);
    signal?.addEventListener("abort", leave, { once: true });
    startWaiting();
  });
}

function endTurn() {
  running -= 1;
  startWaiting();
}

// The same few calls on either kind of worker.
function startWorker(onMessage, onFailure) {
  if (NodeWorker) {
    const worker = new NodeWorker(here("worker.js"));
    worker.on("message", onMessage);
    worker.on("error", onFailure);
    worker.on("exit", () => onFailure(new Error("mapcomp: the worker stopped")));
    return { post: (message, transfer) => worker.postMessage(message, transfer),
             stop: () => { worker.terminate(); } };
  }
  const worker = new Worker(here("worker.js"), { type: "module" });
  worker.onmessage = (event) => onMessage(event.data);
  worker.onerror = (event) => {
    event.preventDefault();
    onFailure(new Error(`mapcomp: the worker failed: ${event.message}`));
  };
  return { post: (message, transfer) => worker.postMessage(message, transfer),
           stop: () => worker.terminate() };
}

// Converts one map in a worker: resolves with the output's bytes, or rejects with a MapError,
// the signal's reason, or an Error when the core itself broke.
async function convert(operation, caller, bytes, given) {
  const map = mapBytes(bytes, caller);
  const { name, onProgress, onLine, signal } = options(given, caller);
  signal?.throwIfAborted();
  await takeTurn(signal);
  if (signal?.aborted) {  // aborted while its turn came
    endTurn();
    throw signal.reason;
  }
  return new Promise((resolve, reject) => {
    const lines = [];
    let settled = false;
    const settle = (outcome, value) => {
      if (settled) return;
      settled = true;
      signal?.removeEventListener("abort", abort);
      worker.stop();
      endTurn();
      outcome(value);
    };
    const abort = () => settle(reject, signal.reason);
    const worker = startWorker((message) => {
      if (settled) return;
      try {
        if (message.progress) {
          onProgress?.(...message.progress);
        } else if (message.line) {
          const [isError, text] = message.line;
          lines.push(text);
          onLine?.(text, isError);
        } else if (message.ended) {
          const { status, refusal, output } = message.ended;
          if (status === "ok") {
            settle(resolve, new Uint8Array(output));
          } else {
            settle(reject, new MapError(status, lines, refusal.replace(/\n$/, "")));
          }
        } else if (message.broken) {
          settle(reject, new Error(`mapcomp: the WebAssembly core failed: ${message.broken}`));
        }
      } catch (error) {
        settle(reject, error);  // thrown by onProgress or onLine
      }
    }, (error) => settle(reject, error));
    signal?.addEventListener("abort", abort, { once: true });
    // The worker gets a copy of the map: the caller's bytes stay the caller's.
    worker.post({ module: wasm, operation, name, map });
  });
}

/**
 * Compresses a map: resolves with the bytes `mapcomp compress` writes for it.
 * options: name (used in the lines, default "map"), onProgress(done, total, text),
 * onLine(text, isError), signal (an AbortSignal that cancels).
 */
export function compress(bytes, options) {
  return convert("compress", "compress", bytes, options);
}

/** Decompresses a map: resolves with the bytes `mapcomp decompress` writes for it. */
export function decompress(bytes, options) {
  return convert("decompress", "decompress", bytes, options);
}

// ---- inspect ----------------------------------------------------------------------------------

const LAYOUTS = { 1: "standard", 2: "demo" };
const headerSize = core._web_header_size();

function withString(text, use) {
  const size = core.lengthBytesUTF8(text) + 1;
  const at = core._malloc(size);
  try {
    core.stringToUTF8(text, at, size);
    return use(at);
  } finally {
    core._free(at);
  }
}

/**
 * Reads a map's header without converting anything:
 * { layout: "standard" | "demo", cacheVersion, compressed, uncompressedSize, luaScripts }.
 * Throws a MapError for a map the command line would refuse whatever the verb.
 */
export function inspect(bytes, given) {
  const map = mapBytes(bytes, "inspect");
  const { name } = options(given, "inspect");
  const head = map.subarray(0, headerSize);  // all the core reads
  const at = core._malloc(Math.max(head.length, 1));
  const facts = core._malloc(5 * 8);
  try {
    core.HEAPU8.set(head, at);
    const status = withString(name, (namePointer) =>
      core.UTF8ToString(core._web_inspect(at, head.length, namePointer, facts)));
    if (status !== "ok") {
      const refusal = core.UTF8ToString(core._web_last_refusal()).replace(/\n$/, "");
      throw new MapError(status, refusal.split("\n"), refusal);
    }
    const [layout, cacheVersion, compressed, uncompressedSize, luaScripts] =
      core.HEAPF64.subarray(facts / 8, facts / 8 + 5);
    return { layout: LAYOUTS[layout], cacheVersion, compressed: compressed !== 0,
             uncompressedSize, luaScripts: luaScripts !== 0 };
  } finally {
    core._free(facts);
    core._free(at);
  }
}
