"use strict";
// The worker: runs one conversion with the module's glue (createMapcomp, above) and posts the
// lines and the result back. The page makes a fresh worker for each conversion, so a cancelled
// or finished one takes its whole heap with it.

// The largest map there is; a larger file is refused before a byte of it is read.
const MAX_MAP_SIZE = 2147483647;
// Read in slices, so that the file is never held whole outside the module's heap.
const SLICE = 16 * 1024 * 1024;
const STREAMS = { 1: "stdout", 2: "stderr" };

self.onmessage = async (event) => {
  try {
    self.postMessage(await convert(event.data));
  } catch (error) {
    // The module trapped or could not start: the page says so rather than wait for ever.
    self.postMessage({ broken: String(error) });
  }
};

async function convert({ module, file, operation }) {
  const mapcomp = await createMapcomp({
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(module, imports).then(
        (instance) => done(instance, module),
        (error) => self.postMessage({ broken: String(error) }));
      return {};
    },
  });

  const nameSize = mapcomp.lengthBytesUTF8(file.name) + 1;
  const name = mapcomp._malloc(nameSize);
  mapcomp.stringToUTF8(file.name, name, nameSize);

  let blob = null;
  const size = file.size;
  if (size > MAX_MAP_SIZE) {
    mapcomp._mapcomp_refuse_too_large(name);
  } else if (size === 0) {
    // An empty file never reads as one whole block, as on the command line.
    mapcomp._mapcomp_refuse_unreadable(name);
  } else {
    const input = mapcomp._mapcomp_allocate_input(size) >>> 0;
    if (input === 0) {
      mapcomp._mapcomp_refuse_no_memory(name);
    } else {
      const failure = await readInto(mapcomp, file, input);
      if (failure === "no_memory") {
        mapcomp._mapcomp_refuse_no_memory(name);
      } else if (failure === "unreadable") {
        mapcomp._mapcomp_refuse_unreadable(name);
      } else if (mapcomp._mapcomp_convert(operation === "compress" ? 1 : 0, input, size, name)) {
        const data = mapcomp._mapcomp_output_data() >>> 0;
        const length = mapcomp._mapcomp_output_size() >>> 0;
        mapcomp._mapcomp_free_input(input);
        // The blob takes a copy, in slices, which the browser can keep on disk when the
        // result is large; the heap goes with the worker.
        const parts = [];
        for (let at = 0; at < length; at += SLICE) {
          parts.push(mapcomp.HEAPU8.subarray(data + at, data + Math.min(length, at + SLICE)));
        }
        blob = new Blob(parts, { type: "application/octet-stream" });
      }
    }
  }

  const lines = [];
  const count = mapcomp._mapcomp_line_count() >>> 0;
  for (let i = 0; i < count; i++) {
    lines.push({
      stream: STREAMS[mapcomp._mapcomp_line_stream(i)],
      text: mapcomp.UTF8ToString(mapcomp._mapcomp_line_text(i) >>> 0),
    });
  }
  mapcomp._mapcomp_reset();
  return { lines, blob };
}

// Copies the file into the heap at `at`; "no_memory" when the browser cannot hold a slice,
// "unreadable" when the file can no longer be read whole (moved, changed, unreadable).
async function readInto(mapcomp, file, at) {
  for (let offset = 0; offset < file.size; offset += SLICE) {
    let slice;
    try {
      slice = new Uint8Array(await file.slice(offset, offset + SLICE).arrayBuffer());
    } catch (error) {
      return error instanceof RangeError ? "no_memory" : "unreadable";
    }
    if (slice.length !== Math.min(SLICE, file.size - offset)) return "unreadable";
    // The heap may have grown since the last slice, so its view is taken afresh.
    mapcomp.HEAPU8.set(slice, at + offset);
  }
  return null;
}
