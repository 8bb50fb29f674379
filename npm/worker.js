// One conversion, in a worker thread of Node or a browser's module Worker: instantiates the core
// from the compiled module it is sent with the map, converts the map with the page's glue
// (web/glue.cpp), posts each line and progress report as it comes, then the output, gathered from
// the pieces the core hands out (a restored map leaves the core as it is decoded, so the core's
// memory holds the compressed map and the decode area, never the restored map).

import { hooks, instantiate } from "./core.js";

const inNode = typeof process === "object" && typeof process.versions?.node === "string";
// The name is held apart so that a bundler for browsers leaves Node's module alone.
const nodeThreads = "node:worker_threads";
const port = inNode ? (await import(nodeThreads)).parentPort : self;

let map = null;  // the bytes being converted
const GATHER = 16 * 1024 * 1024;
let gathered = [];  // full blocks of the output so far, in order
let block = null;
let filled = 0;

// Called by the glue from inside the conversion.
hooks.mapcompLine = (stream, text) => port.postMessage({ line: [stream === "stderr", text] });
hooks.mapcompProgress = (done, total, _percent, text) =>
  port.postMessage({ progress: [done, total, text] });
hooks.mapcompFill = (heap, at, offset, length) => {
  const slice = map.subarray(offset, offset + length);
  if (slice.length !== length) return "unreadable";
  heap.set(slice, at);
  return null;
};
hooks.mapcompPiece = (heap, at, length) => {
  while (length > 0) {
    block = block || new Uint8Array(GATHER);
    const taken = Math.min(length, GATHER - filled);
    block.set(heap.subarray(at, at + taken), filled);
    filled += taken;
    at += taken;
    length -= taken;
    if (filled === GATHER) {
      gathered.push(block);
      [block, filled] = [null, 0];
    }
  }
};

// The whole output in one buffer, each block let go of as soon as it is copied.
function output() {
  const size = gathered.length * GATHER + filled;
  const whole = new Uint8Array(size);
  let at = 0;
  for (let i = 0; i < gathered.length; i++) {
    whole.set(gathered[i], at);
    at += GATHER;
    gathered[i] = null;
  }
  if (filled > 0) whole.set(block.subarray(0, filled), at);
  [gathered, block, filled] = [[], null, 0];
  return whole.buffer;
}

function withString(core, text, use) {
  const size = core.lengthBytesUTF8(text) + 1;
  const at = core._malloc(size);
  core.stringToUTF8(text, at, size);
  try {
    return use(at);
  } finally {
    core._free(at);
  }
}

async function convert({ module, operation, name, map: bytes }) {
  const core = await instantiate(module);
  map = bytes;
  const outcome = withString(core, name, (namePointer) =>
    core.UTF8ToString(core._web_convert(operation === "compress" ? 1 : 0, map.length, namePointer)));
  map = null;
  const status = core.UTF8ToString(core._web_last_status());
  const refusal = core.UTF8ToString(core._web_last_refusal());
  // A failed map may have given pieces (a body found corrupt part way): they are dropped.
  const bytesOut = outcome === "done" ? output() : null;
  port.postMessage({ ended: { status, refusal, output: bytesOut } }, bytesOut ? [bytesOut] : []);
}

const receive = (data) => convert(data).catch((error) => {
  // The core trapped or could not start: the caller hears of it rather than wait for ever.
  port.postMessage({ broken: String(error) });
});
if (inNode) {
  port.once("message", receive);
} else {
  port.onmessage = (event) => receive(event.data);
}
