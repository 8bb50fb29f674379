"use strict";
// The page: takes a set of maps, converts them side by side in a pool of workers, shows each
// map's progress and lines in its own row, and saves the results one by one, as one zip or into
// a folder. Every message line and every progress text comes from the module; the page's own
// lines (its states, choosing, saving) come from PAGE_WORDS, the table messages/page_words.txt
// that the build puts in front of this script.
(() => {
  const $ = (id) => document.getElementById(id);
  // The page's line `key`, with each {name} in it replaced by values[name].
  const words = (key, values = {}) =>
    PAGE_WORDS[key].replace(/\{(\w+)\}/g, (_, name) => String(values[name]));
  const input = $("map-file");
  const chosenText = $("chosen");
  const compressButton = $("compress");
  const decompressButton = $("decompress");
  const cancelButton = $("cancel");
  const saveAllButton = $("save-all");
  const saveFolderButton = $("save-folder");
  const statusText = $("status");
  const list = $("jobs");

  const MiB = 1024 * 1024;
  const GiB = 1024 * MiB;
  // How much the running conversions may hold together. Browsers report at most 8 GiB and round
  // down; half of it leaves room for everything else on the machine.
  const BUDGET = (Math.min(navigator.deviceMemory || 4, 8) * GiB) / 2;
  const MOST_AT_ONCE = Math.max(1, navigator.hardwareConcurrency || 1);
  // A worker whose heap grew no larger than this is kept for the next map, which then finds its
  // memory already there; a larger heap is given back to the system with its worker.
  const KEEP_HEAP = 256 * MiB;
  // What a spare worker made while the page is idle readies of its heap: enough for a
  // freedoom-sized map either way (see worker.js, warm()).
  const WARM_HEAP = 160 * MiB;
  // The first chosen map, up to this size, is read by the worker that will convert it while the
  // user has yet to press a button, so the press starts the conversion itself.
  const READ_AHEAD = 64 * MiB;

  let jobs = [];        // one per chosen map, in the order shown
  let queue = [];       // jobs waiting for a worker
  const running = new Set();
  let held = 0;         // the memory the running jobs are thought to need
  let spare = null;     // a worker made ahead of time, instantiated and waiting
  let idle = [];        // workers that finished a map and wait for the next, heap grown
  let began = 0;        // when the set was started
  let zipUrl = null;

  // Every worker runs this source and instantiates this module, compiled once per page load.
  const workerSource = $("mapcomp-worker").textContent;
  const wasmText = $("mapcomp-wasm").textContent.trim();
  const wasmModule = (async () => {
    const binary = atob(wasmText);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return WebAssembly.compile(bytes);
  })();

  // ---- workers ----------------------------------------------------------------------------

  function makeWorker(warm = 0) {
    const url = URL.createObjectURL(new Blob([workerSource], { type: "text/javascript" }));
    const worker = new Worker(url);
    URL.revokeObjectURL(url);
    const made = { worker, job: null };
    made.ready = new Promise((resolve, reject) => {
      // A worker that breaks while it waits is not given another map.
      const drop = () => { idle = idle.filter((other) => other !== made); };
      worker.onmessage = (event) => {
        if (event.data.ready) return resolve();
        if (event.data.broken) {
          reject(new Error(event.data.broken));
          drop();
        }
        if (made.job) heard(made.job, event.data);
      };
      worker.onerror = (event) => {
        event.preventDefault();
        reject(new Error(event.message));
        drop();
        if (made.job) broke(made.job);
      };
    });
    made.ready.catch(() => {});  // a job given to this worker hears of it through launch()
    wasmModule.then((module) => worker.postMessage({ module, warm }), (error) => {
      worker.terminate();
      made.ready = Promise.reject(error);
      made.ready.catch(() => {});
    });
    return made;
  }

  // The worker takeWorker() would give now, if it would not make one.
  function nextWorker() {
    return idle.length > 0 ? idle[idle.length - 1] : spare;
  }

  // A worker that read a map ahead holds it in `readAhead` until it is given a map, which is
  // converted from those bytes only if it is that map.
  function readAhead() {
    for (const made of [spare, ...idle]) {
      if (made && made.readAhead) {
        made.worker.postMessage({ readAhead: null });
        made.readAhead = null;
      }
    }
    const next = nextWorker();
    const file = jobs.length > 0 ? jobs[0].file : null;
    if (next && file && file.size <= READ_AHEAD) {
      next.readAhead = file;
      next.worker.postMessage({ readAhead: file });
    }
  }

  // An idle worker first, as its heap has grown already, then the spare, else a new one.
  function takeWorker() {
    if (idle.length > 0) return idle.pop();
    const worker = spare || makeWorker();
    spare = null;
    return worker;
  }

  // `warm`: the page is idle, so the spare may ready its memory ahead of the next set; while a
  // set runs, the next map may need the spare at once.
  function keepSpare(warm = false) {
    if (!spare && idle.length === 0) spare = makeWorker(warm ? WARM_HEAP : 0);
  }

  // ---- rows -------------------------------------------------------------------------------

  const bytes = (n) => words("bytes", { count: n.toLocaleString("en") });
  const mapCount = (n) => (n === 1 ? words("one_map") : words("maps", { count: n }));

  function makeRow(job) {
    const row = document.createElement("li");
    row.className = "job";
    row.dataset.name = job.name;
    const head = document.createElement("div");
    head.className = "job-head";
    const name = document.createElement("span");
    name.className = "job-name";
    name.textContent = job.name;
    const size = document.createElement("span");
    size.className = "job-size";
    size.textContent = bytes(job.file.size);
    job.stateText = document.createElement("span");
    job.stateText.className = "job-state";
    head.append(name, size, job.stateText);
    job.body = document.createElement("div");
    job.body.className = "job-body";
    row.append(head, job.body);
    job.row = row;
    setJobState(job, "waiting");
    return row;
  }

  function setJobState(job, state) {
    job.state = state;
    job.row.dataset.state = state;
    job.stateText.textContent = words(`state_${state}`);
  }

  function clearJob(job) {
    if (job.url) URL.revokeObjectURL(job.url);
    job.url = null;
    job.blob = null;
    job.progress = null;
    job.body.replaceChildren();
  }

  // The bar shows the percent the status text says, which stays short of 100 until the map is
  // done, as the terminal's line does.
  function showProgress(job, { percent, status }) {
    if (!job.progress) {
      const line = document.createElement("div");
      line.className = "job-progress";
      const bar = document.createElement("progress");
      bar.setAttribute("aria-label", words("progress_label", { name: job.name }));
      const text = document.createElement("span");
      text.className = "job-status";
      line.append(bar, text);
      job.body.prepend(line);
      job.progress = { line, bar, text };
    }
    job.progress.bar.max = 100;
    job.progress.bar.value = percent;
    job.progress.text.textContent = status;
  }

  function showLines(job, lines) {
    for (const { stream, text } of lines) {
      const line = document.createElement("div");
      line.className = stream;
      line.textContent = text;
      job.body.append(line);
    }
  }

  function offerDownload(job, blob) {
    job.blob = blob;
    job.url = URL.createObjectURL(blob);
    const link = document.createElement("a");
    link.className = "download";
    link.href = job.url;
    link.download = job.name.split("/").pop();
    link.textContent = words("save", { name: link.download, bytes: bytes(blob.size) });
    job.body.append(link);
  }

  // ---- the set ----------------------------------------------------------------------------

  const finished = () => jobs.filter((job) => job.state === "done");
  const working = () => running.size > 0 || queue.length > 0;

  function setPageState(state) {
    document.body.dataset.state = state;
    const busy = state === "working";
    compressButton.disabled = busy || jobs.length === 0;
    decompressButton.disabled = busy || jobs.length === 0;
    cancelButton.disabled = !busy;
    input.disabled = busy;
    const saveable = finished().length > 0;
    saveAllButton.disabled = !saveable;
    saveFolderButton.disabled = !saveable;
  }

  // Replaces the set; `leftOut` is how many files of dropped folders were not maps.
  function choose(entries, leftOut = 0) {
    if (working() || (entries.length === 0 && leftOut === 0)) return;
    for (const job of jobs) clearJob(job);
    jobs = entries.map(({ file, name }) => ({ file, name }));
    list.replaceChildren(...jobs.map(makeRow));
    const total = jobs.reduce((sum, job) => sum + job.file.size, 0);
    let text = words("chosen", { maps: mapCount(jobs.length), bytes: bytes(total) });
    if (leftOut > 0) {
      text += " " + (leftOut === 1 ? words("one_left_out") : words("left_out", { count: leftOut }));
    }
    chosenText.textContent = text;
    statusText.textContent = jobs.length ? words("ready") : words("none_found");
    setPageState("idle");
    readAhead();
  }

  function memoryFor(job) {
    const size = job.file.size;
    // Compressing holds the map, its compressed bound and the tables; restoring holds the map and
    // the two windows it decodes into (the restored map leaves in pieces as it comes), which the
    // worker's own allowance covers for the windows compression makes. A map that needs more and
    // is refused for it while others run is tried again alone.
    const output = job.operation === "compress" ? size + size / PAGE_FACTS.boundDivisor : 0;
    return size + output + PAGE_FACTS.workerMemory;
  }

  function start(operation) {
    if (working() || jobs.length === 0) return;
    for (const job of jobs) {
      clearJob(job);
      Object.assign(job, { operation, alone: false, retried: false, crowded: false });
      setJobState(job, "waiting");
    }
    queue = [...jobs];
    began = performance.now();
    setPageState("working");
    tell();
    pump();
  }

  // Starts what may start: up to one per processor, within the memory budget. A map that alone
  // needs more than the budget still runs, alone, as it would one at a time.
  function pump() {
    while (queue.length > 0 && running.size < MOST_AT_ONCE) {
      const next = queue[0];
      const need = memoryFor(next);
      const alone = next.alone || [...running].some((job) => job.alone);
      if (running.size > 0 && (alone || held + need > BUDGET)) break;
      queue.shift();
      launch(next, need);
    }
    if (!working()) end();
  }

  function launch(job, need) {
    job.worker = takeWorker();
    job.worker.job = job;
    job.need = need;
    held += need;
    if (running.size > 0) {
      job.crowded = true;
      for (const other of running) other.crowded = true;
    }
    running.add(job);
    setJobState(job, "working");
    job.launched = performance.now();
    const { worker, ready } = job.worker;
    const readAhead = job.worker.readAhead === job.file;
    job.worker.readAhead = null;
    ready.then(() => {
      if (job.worker && job.worker.worker === worker) {
        const { file, name, operation } = job;
        worker.postMessage({ job: { file, name, operation, readAhead } });
      }
    }, () => broke(job));
    keepSpare();
  }

  // Ends the job's worker, or keeps it for the next map when `heap` (its size) is given and small.
  function release(job, heap = Infinity) {
    if (job.worker) {
      if (heap <= KEEP_HEAP && idle.length < MOST_AT_ONCE) {
        job.worker.job = null;
        idle.push(job.worker);
      } else {
        job.worker.worker.terminate();
      }
    }
    job.worker = null;
    running.delete(job);
    held -= job.need;
  }

  // Files where one map's time went with the browser's own timings (performance.measure), which
  // a performance trace shows and bench/page_timing.py reads: waiting for a worker, then each
  // phase the worker timed (its read, copy in, conversion and copy out), then the offer on the
  // page. A phase named copyIn is filed as "copy in".
  function measure(job, spent, heard, offered) {
    const { worker: inWorker, ...timed } = spent;
    let at = job.launched;
    const phases = [["wait", Math.max(0, heard - job.launched - inWorker)],
                    ...Object.entries(timed).map(([name, duration]) =>
                      [name.replace(/[A-Z]/g, (c) => " " + c.toLowerCase()), duration]),
                    ["offer", offered - heard]];
    for (const [phase, duration] of phases) {
      performance.measure(`mapcomp ${phase}: ${job.name}`, { start: at, duration });
      at += duration;
    }
  }

  function heard(job, message) {
    if (message.progress) return showProgress(job, message.progress);
    if (message.broken) return broke(job);
    if (!message.result) return;
    const heardAt = performance.now();
    const { outcome, lines, blob, spent, heap } = message.result;
    // A refusal for memory may have left the heap in pieces: that worker goes.
    release(job, outcome === "no_memory" ? Infinity : heap);
    if (outcome === "no_memory" && job.crowded && !job.retried) {
      // Refused while others held memory: tried again on its own before it is reported.
      clearJob(job);
      Object.assign(job, { alone: true, retried: true, crowded: false });
      setJobState(job, "waiting");
      queue.unshift(job);
    } else {
      if (job.progress) job.progress.line.remove();
      job.progress = null;
      showLines(job, lines);
      if (blob) offerDownload(job, blob);
      setJobState(job, blob ? "done" : "failed");
      measure(job, spent, heardAt, performance.now());
    }
    tell();
    pump();
  }

  function broke(job) {
    if (!running.has(job)) return;
    release(job);
    clearJob(job);
    const line = document.createElement("p");
    line.className = "job-note";
    line.textContent = words("converter_stopped");
    job.body.append(line);
    setJobState(job, "failed");
    tell();
    pump();
  }

  function cancel() {
    if (!working()) return;
    for (const job of [...running, ...queue]) {
      if (running.has(job)) release(job);
      clearJob(job);
      setJobState(job, "cancelled");
    }
    queue = [];
    tell();
    end();
    compressButton.focus();
  }

  function count(state) {
    return jobs.filter((job) => job.state === state).length;
  }

  // The set's summary, said when a map ends rather than at every progress report.
  function tell() {
    const done = count("done");
    const failed = count("failed");
    const cancelled = count("cancelled");
    const parts = [words("count_done", { done, total: jobs.length })];
    if (failed) parts.push(words("count_failed", { count: failed }));
    if (cancelled) parts.push(words("count_cancelled", { count: cancelled }));
    const counts = parts.join(", ");
    const seconds = ((performance.now() - began) / 1000).toFixed(1);
    statusText.textContent = working() ?
      words("converting", { counts }) : words("finished", { seconds, counts });
  }

  function end() {
    keepSpare(true);
    const allDone = jobs.every((job) => job.state === "done");
    tell();
    setPageState(allDone ? "done" : "failed");
    const done = finished();
    if (done.length === 1 && jobs.length === 1) {
      done[0].row.querySelector("a.download").focus();
    } else if (done.length > 0) {
      saveAllButton.focus();
    }
  }

  // ---- saving together --------------------------------------------------------------------

  async function saveAll() {
    const done = finished();
    if (done.length === 0) return;
    // Stored, not compressed again: the maps are already compressed or about to be.
    const entries = done.map((job) => ({
      name: job.name, input: job.blob, lastModified: new Date(job.file.lastModified),
    }));
    const zip = await clientZip.downloadZip(entries).blob();
    if (zipUrl) URL.revokeObjectURL(zipUrl);
    zipUrl = URL.createObjectURL(zip);
    const link = document.createElement("a");
    link.href = zipUrl;
    link.download = "mapcomp-maps.zip";
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
  }

  // Writes each finished map's Blob, not its pieces as they were restored: the folder is chosen
  // once the set has ended, and a map found corrupt part way must leave no file there.
  async function saveIntoFolder() {
    const done = finished();
    let folder;
    try {
      folder = await window.showDirectoryPicker({ mode: "readwrite" });
    } catch {
      return;  // no folder chosen
    }
    try {
      for (const job of done) {
        const parts = job.name.split("/");
        let into = folder;
        for (const part of parts.slice(0, -1)) {
          into = await into.getDirectoryHandle(part, { create: true });
        }
        const handle = await into.getFileHandle(parts[parts.length - 1], { create: true });
        const writable = await handle.createWritable();
        await writable.write(job.blob);
        await writable.close();
      }
      statusText.textContent =
        words("saved_into", { maps: mapCount(done.length), folder: folder.name });
    } catch (error) {
      statusText.textContent =
        words("not_saved_into", { folder: folder.name, reason: error.message });
    }
  }

  // ---- choosing and dropping --------------------------------------------------------------

  const isMap = (name) => /\.map$/i.test(name);
  const fileOf = (entry) => new Promise((resolve, reject) => entry.file(resolve, reject));
  const byName = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

  // Every map under a dropped folder, with its path; counts the other files it leaves out.
  async function walk(folder, taken, counts) {
    const reader = folder.createReader();
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0) return;
      for (const entry of batch) {
        if (entry.isDirectory) {
          await walk(entry, taken, counts);
        } else if (isMap(entry.name)) {
          taken.push({ file: await fileOf(entry), name: entry.fullPath.replace(/^\/+/, "") });
        } else {
          counts.leftOut++;
        }
      }
    }
  }

  // Dropped files are all taken, whatever their names; folders give their maps.
  async function dropped(transfer) {
    const items = [...(transfer.items || [])];
    const entries = items.map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry());
    if (entries.length === 0 || entries.some((entry) => !entry)) {
      return choose([...transfer.files].map((file) => ({ file, name: file.name })));
    }
    const taken = [];
    const counts = { leftOut: 0 };
    for (const entry of entries) {
      if (entry.isDirectory) {
        const maps = [];
        await walk(entry, maps, counts);
        taken.push(...maps.sort(byName));
      } else {
        taken.push({ file: await fileOf(entry), name: entry.name });
      }
    }
    choose(taken, counts.leftOut);
  }

  input.addEventListener("change", () =>
    choose([...input.files].map((file) => ({ file, name: file.name }))));
  compressButton.addEventListener("click", () => start("compress"));
  decompressButton.addEventListener("click", () => start("decompress"));
  cancelButton.addEventListener("click", cancel);
  saveAllButton.addEventListener("click", saveAll);
  if ("showDirectoryPicker" in window) {
    saveFolderButton.hidden = false;
    saveFolderButton.addEventListener("click", saveIntoFolder);
  }

  // Dropping works anywhere on the page; the browser must not open the file instead.
  let depth = 0;
  document.addEventListener("dragenter", (e) => {
    e.preventDefault();
    depth++;
    document.body.classList.add("dragging");
  });
  document.addEventListener("dragleave", () => {
    if (--depth <= 0) { depth = 0; document.body.classList.remove("dragging"); }
  });
  document.addEventListener("dragover", (e) => e.preventDefault());
  document.addEventListener("drop", (e) => {
    e.preventDefault();
    depth = 0;
    document.body.classList.remove("dragging");
    if (e.dataTransfer && !working()) {
      dropped(e.dataTransfer).catch((error) => {
        statusText.textContent = words("drop_unreadable", { reason: error.message });
      });
    }
  });

  keepSpare(true);
  setPageState("idle");
})();
