"use strict";
// The worker: instantiates the module (compiled once by the page) as soon as it is made, so it
// is ready before it is needed, then converts one map with the glue (createMapcomp, above) and
// posts its progress, its lines and its result. The page ends each worker after its map, so a
// finished or cancelled one takes its whole heap with it.

let mapcomp = null;
let chosen = null;   // the File being converted
let lines = [];

// Called by the glue from inside the conversion.
self.mapcompLine = (stream, text) => lines.push({ stream, text });
self.mapcompProgress = (done, total, status) =>
  self.postMessage({ progress: { done, total, status } });
// A worker may read a file synchronously; the conversion asks for its bytes slice by slice.
self.mapcompFill = (heap, at, offset, length) => {
  let slice;
  try {
    slice = new FileReaderSync().readAsArrayBuffer(chosen.slice(offset, offset + length));
  } catch (error) {
    return error instanceof RangeError ? "no_memory" : "unreadable";
  }
  if (slice.byteLength !== length) return "unreadable";
  heap.set(new Uint8Array(slice), at);
  return null;
};

self.onmessage = async (event) => {
  try {
    if (event.data.module) {
      mapcomp = await instantiate(event.data.module);
      self.postMessage({ ready: true });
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

// The output goes to the page as a Blob, which crosses threads as a handle; the browser can keep
// a large one on disk. The heap goes with the worker.
const SLICE = 16 * 1024 * 1024;

function convert({ file, name, operation }) {
  chosen = file;
  lines = [];
  const nameSize = mapcomp.lengthBytesUTF8(name) + 1;
  const namePointer = mapcomp._malloc(nameSize);
  mapcomp.stringToUTF8(name, namePointer, nameSize);
  const outcome = mapcomp.UTF8ToString(
    mapcomp._mapcomp_convert(operation === "compress" ? 1 : 0, file.size, namePointer) >>> 0);
  let blob = null;
  if (outcome === "done") {
    const data = mapcomp._mapcomp_output_data() >>> 0;
    const length = mapcomp._mapcomp_output_size() >>> 0;
    const parts = [];
    for (let at = 0; at < length; at += SLICE) {
      parts.push(mapcomp.HEAPU8.subarray(data + at, data + Math.min(length, at + SLICE)));
    }
    blob = new Blob(parts, { type: "application/octet-stream" });
  }
  return { outcome, lines, blob };
}
