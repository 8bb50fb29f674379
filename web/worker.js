"use strict";
// The worker: instantiates the module (compiled once by the page) as soon as it is made, so it
// is ready before it is needed, then converts maps with the glue (createMapcomp, above), one at
// a time, posting each one's progress, lines and result. The page keeps a worker for the next
// map once it is done, so the heap it grew is there for that map; it ends a cancelled one, which
// takes its whole heap with it.

let mapcomp = null;
let chosen = null;   // the File being converted
let lines = [];
let pieces = [];     // the output so far, as Blobs of PAGE_FACTS.slice bytes, in order
// Where one map's time went, in milliseconds: the page files it with the browser's own timings.
let spent = null;

// Called by the glue from inside the conversion.
self.mapcompLine = (stream, text) => lines.push({ stream, text });
self.mapcompProgress = (_done, _total, percent, status) =>
  self.postMessage({ progress: { percent, status } });

// A chosen map's bytes, read while the user had yet to press a button (page.js, readAhead()).
let ahead = null;
let readEarly = null;  // the bytes the map being converted is read from, when read ahead

// A worker may read a file synchronously; the conversion asks for its bytes slice by slice.
self.mapcompFill = (heap, at, offset, length) => {
  const begun = performance.now();
  let slice;
  if (readEarly) {
    slice = readEarly.subarray(offset, offset + length);
  } else {
    try {
      slice = new Uint8Array(
        new FileReaderSync().readAsArrayBuffer(chosen.slice(offset, offset + length)));
    } catch (error) {
      if (error instanceof RangeError) return "no_memory";
      // A file that changed on disk (or went) after it was chosen is no longer read by the
      // browser: the user has to choose it again.
      return ["NotReadableError", "NotFoundError"].includes(error.name) ? "changed" : "unreadable";
    }
  }
  const read = performance.now();
  spent.read += read - begun;
  // Shorter than when it was chosen: it has been written anew since.
  if (slice.byteLength !== length) return "changed";
  heap.set(slice, at);
  spent.copyIn += performance.now() - read;
  return null;
};

function readAhead(file) {
  ahead = null;
  if (!file) return;
  try {
    ahead = new Uint8Array(new FileReaderSync().readAsArrayBuffer(file));
  } catch {
    // The conversion reads the map again and words what went wrong.
  }
}

// The output comes out in pieces while the map converts (a restored map as it is decoded), and is
// copied out before the module writes over them, so the module's memory stays small. The pieces
// are gathered in one buffer of a slice, and each time it is full its bytes become a
// Blob, which the browser may keep on disk. A Blob for each restored stretch (about 1 MiB) costs the browser
// several times more. The buffer is kept between maps, and warmed with the heap, since a fresh
// one costs the first write to each of its pages, as much again as the Blob.
const GATHER = PAGE_FACTS.slice;
let buffer = null;
let filled = 0;

self.mapcompPiece = (heap, at, length) => {
  const begun = performance.now();
  buffer = buffer || new Uint8Array(GATHER);
  while (length > 0) {
    const taken = Math.min(length, GATHER - filled);
    buffer.set(heap.subarray(at, at + taken), filled);
    filled += taken;
    at += taken;
    length -= taken;
    if (filled === GATHER) {
      pieces.push(new Blob([buffer]));
      filled = 0;
    }
  }
  spent.copyOut += performance.now() - begun;
};

self.onmessage = async (event) => {
  try {
    if (event.data.module) {
      mapcomp = await instantiate(event.data.module);
      warm(event.data.warm || 0);
      self.postMessage({ ready: true });
    } else if ("readAhead" in event.data) {
      readAhead(event.data.readAhead);
    } else {
      self.postMessage({ result: convert(event.data.job) });
    }
  } catch (error) {
    // The module trapped or could not start: the page says so rather than wait for ever.
    self.postMessage({ broken: String(error) });
  }
};

function instantiate(module) {
  return createMapcomp({
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(module, imports).then(
        (instance) => done(instance, module),
        (error) => self.postMessage({ broken: String(error) }));
      return {};
    },
  });
}

// Grows the heap by `size` bytes and writes to all of it, then frees it: the system hands memory
// to a process a page at a time on first write, which costs more than the write itself, so a
// spare worker does it while the page waits for a choice, not when the map is converted. The
// allocator gives the same room back to the map's buffers.
function warm(size) {
  if (size === 0) return;
  const at = mapcomp._malloc(size) >>> 0;
  if (at === 0) return;  // no memory to spare: the conversion grows it as it goes
  mapcomp.HEAPU8.fill(0, at, at + size);
  mapcomp._free(at);
  buffer = new Uint8Array(GATHER).fill(0);
}

// The output goes to the page as one Blob of the pieces, which crosses threads as a handle.
function convert({ file, name, operation, readAhead }) {
  const begun = performance.now();
  spent = { read: 0, copyIn: 0, convert: 0, copyOut: 0, worker: 0 };
  chosen = file;
  readEarly = readAhead && ahead && ahead.length === file.size ? ahead : null;
  ahead = null;
  lines = [];
  const nameSize = mapcomp.lengthBytesUTF8(name) + 1;
  const namePointer = mapcomp._malloc(nameSize);
  mapcomp.stringToUTF8(name, namePointer, nameSize);
  const outcome = mapcomp.UTF8ToString(
    mapcomp._web_convert(operation === "compress" ? 1 : 0, file.size, namePointer) >>> 0);
  mapcomp._free(namePointer);
  const converted = performance.now();
  spent.convert = converted - begun - spent.read - spent.copyIn - spent.copyOut;
  // A failed map may have given pieces (a body found corrupt part way): they are dropped.
  const rest = filled > 0 ? [buffer.subarray(0, filled)] : [];
  const blob = outcome === "done" ?
    new Blob([...pieces, ...rest], { type: "application/octet-stream" }) : null;
  [pieces, filled] = [[], 0];
  const ended = performance.now();
  spent.copyOut += ended - converted;
  spent.worker = ended - begun;
  [chosen, readEarly] = [null, null];
  return { outcome, lines, blob, spent, heap: mapcomp.HEAPU8.length };
}
