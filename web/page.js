"use strict";
// The page: picks the map, hands it to a worker that runs the conversion, shows the worker's
// lines and offers the result. Every message line comes from the module; the page only words
// its own state (working, cancelled, ...).
(() => {
  const $ = (id) => document.getElementById(id);
  const input = $("map-file");
  const chosenText = $("chosen");
  const compressButton = $("compress");
  const decompressButton = $("decompress");
  const cancelButton = $("cancel");
  const statusText = $("status");
  const messages = $("messages");
  const result = $("result");

  let chosen = null;       // the File to convert
  let worker = null;       // the worker running a conversion, if any
  let ticker = 0;          // the elapsed-time timer
  let downloadUrl = null;  // the last result's blob: URL, revoked when replaced

  // Compiled once; every conversion gets a fresh worker (and so a fresh heap) from it.
  const wasmText = $("mapcomp-wasm").textContent.trim();
  const wasmModule = (async () => {
    const binary = atob(wasmText);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return WebAssembly.compile(bytes);
  })();

  function setState(state) {
    document.body.dataset.state = state;
    const working = state === "working";
    compressButton.disabled = working || !chosen;
    decompressButton.disabled = working || !chosen;
    cancelButton.disabled = !working;
    input.disabled = working;
  }

  function choose(file) {
    if (!file || worker) return;
    chosen = file;
    chosenText.textContent = `${file.name} (${file.size.toLocaleString("en")} bytes)`;
    statusText.textContent = "Ready: press Compress or Decompress.";
    // A new map starts afresh: the last one's lines and result no longer apply.
    clearResult();
    setState("idle");
  }

  function clearResult() {
    messages.replaceChildren();
    result.replaceChildren();
    if (downloadUrl) URL.revokeObjectURL(downloadUrl);
    downloadUrl = null;
  }

  function showLines(lines) {
    for (const { stream, text } of lines) {
      const line = document.createElement("div");
      line.className = stream;
      line.textContent = text;
      messages.append(line);
    }
  }

  function stopWorker() {
    if (worker) worker.terminate();
    worker = null;
    clearInterval(ticker);
  }

  function seconds(since) {
    return ((performance.now() - since) / 1000).toFixed(1);
  }

  async function start(operation) {
    if (!chosen || worker) return;
    const file = chosen;
    clearResult();
    setState("working");
    const begun = performance.now();
    const verb = operation === "compress" ? "Compressing" : "Decompressing";
    const tick = () => { statusText.textContent = `${verb} ${file.name}\u2026 ${seconds(begun)} s`; };
    tick();
    ticker = setInterval(tick, 100);

    const source = $("mapcomp-worker").textContent;
    const url = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
    worker = new Worker(url);
    URL.revokeObjectURL(url);
    const mine = worker;
    const broke = () => {
      stopWorker();
      statusText.textContent = "The converter stopped unexpectedly; nothing was produced.";
      setState("failed");
    };
    worker.onmessage = (event) => {
      if (worker !== mine) return;
      const { lines, blob, broken } = event.data;
      if (broken) return broke();
      stopWorker();
      showLines(lines);
      if (blob) {
        downloadUrl = URL.createObjectURL(blob);
        const link = document.createElement("a");
        link.id = "download";
        link.href = downloadUrl;
        link.download = file.name;
        link.textContent = `Save ${file.name} (${blob.size.toLocaleString("en")} bytes)`;
        result.append(link);
        statusText.textContent = `Done in ${seconds(begun)} s.`;
        setState("done");
        link.focus();
      } else {
        statusText.textContent = `Stopped after ${seconds(begun)} s: see the messages below.`;
        setState("failed");
      }
    };
    worker.onerror = (event) => {
      if (worker !== mine) return;
      event.preventDefault();
      broke();
    };
    let module;
    try {
      module = await wasmModule;
    } catch {
      if (worker === mine) broke();
      return;
    }
    mine.postMessage({ module, file, operation });
  }

  function cancel() {
    if (!worker) return;
    stopWorker();
    statusText.textContent = "Cancelled; nothing was produced.";
    setState("failed");
    compressButton.focus();
  }

  input.addEventListener("change", () => choose(input.files[0]));
  compressButton.addEventListener("click", () => start("compress"));
  decompressButton.addEventListener("click", () => start("decompress"));
  cancelButton.addEventListener("click", cancel);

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
    const file = e.dataTransfer && e.dataTransfer.files[0];
    if (file && !worker) {
      input.files = e.dataTransfer.files;
      choose(file);
    }
  });

  setState("idle");
})();
