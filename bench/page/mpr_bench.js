// Runs in the app's page in a test start (mpr_bench.py puts `LUMIVANE_TEST` and
// test_helpers.js in front of it). Opens the imported CT series, then (`mode` "mpr") MPR,
// and times each stage from the key to the three planes painted: the page's own measures
// of its volume load (the `/volume` fetch and reading, the making of the Cornerstone
// volume) and the first paint of each plane. Beside them, a bare fetch of the same
// `/volume` body, split into the answer's arrival and its body's transfer through the
// scheme (with the number and largest size of the pieces that the page receives it in),
// and over the window's socket. With `mode` "floor", at the same moment, the floor of
// MPR's load instead: the body's exact form read over the socket into one buffer and
// uploaded as one 3D texture, nothing else.
"use strict";
(() => {
  if (window !== window.top) return;

  async function until(probe, what) {
    for (let waited = 0; waited < 120000; waited += 20) {
      const value = probe();
      if (value) return value;
      await sleep(20);
    }
    throw new Error("waited in vain for " + what);
  }

  // The first painted frame after each viewport element's first render from `since`.
  // Cornerstone's render event does not bubble; a capturing listener sees it anyway.
  function watchPaints(since) {
    const painted = new Map();
    document.addEventListener("CORNERSTONE_IMAGE_RENDERED", (event) => {
      const element = event.target;
      if (painted.has(element) || performance.now() < since) return;
      painted.set(element, null);
      requestAnimationFrame(() => painted.set(element, performance.now()));
    }, true);
    return painted;
  }

  // The volume's texture: Cornerstone sends it slice by slice to the GPU in its viewports'
  // first render. Timed here around each call, with the texture's format.
  const uploads = { calls: 0, ms: 0, first: null, last: null, format: null };
  if (typeof WebGL2RenderingContext !== "undefined") {
    const gl = WebGL2RenderingContext.prototype;
    for (const name of ["texSubImage3D", "texImage3D", "texStorage3D"]) {
      const original = gl[name];
      gl[name] = function (...args) {
        const start = performance.now();
        const result = original.apply(this, args);
        const end = performance.now();
        if (name === "texSubImage3D" && args[5] > 64) {
          uploads.calls += 1;
          uploads.ms += end - start;
          uploads.first ??= start;
          uploads.last = end;
        } else if (name !== "texSubImage3D" && args[3] > 64) {
          uploads.format = name + " internal format 0x" + args[2].toString(16) + (name === "texImage3D" ? " type 0x" + args[8].toString(16) : "");
        }
        return result;
      };
    }
  }

  // The window's socket for `/volume` bodies, as the bridge gives it to the page; none from
  // a bridge that does not answer (a build without the socket).
  function bodySocket() {
    return new Promise((resolve) => {
      setTimeout(() => resolve(null), 1000);
      const answer = (event) => {
        if (event.data?.lumivane !== "body-socket") return;
        window.removeEventListener("message", answer);
        resolve(event.data.socket);
      };
      window.addEventListener("message", answer);
      window.postMessage({ lumivane: "body-socket-ask" }, window.location.origin);
    });
  }

  // The same body over the socket (or its exact form, the page's), its messages counted and
  // not read; from the request to the socket's close.
  async function bareSocket(series, exact) {
    const socket = await bodySocket();
    if (!socket) return null;
    const url = new URL(socket.address + "/volume");
    url.searchParams.set("series", series.id);
    url.searchParams.set("phase", "0");
    if (exact) url.searchParams.set("exact", "1");
    url.searchParams.set("token", socket.token);
    return new Promise((resolve, reject) => {
      const start = performance.now();
      const ws = new WebSocket(url.toString());
      ws.binaryType = "arraybuffer";
      let answered = 0;
      let count = 0;
      let bytes = 0;
      ws.onmessage = (event) => {
        if (!answered) answered = performance.now();
        else { count += 1; bytes += event.data.byteLength; }
      };
      ws.onclose = () => answered ? resolve({ answer: answered - start, pieces: performance.now() - answered, count, bytes }) : reject(new Error("the socket did not answer"));
    });
  }

  // The body read whole, and read piece by piece without decoding (the floor of the page's
  // fetch and decode through the scheme).
  async function bareFetch(series) {
    const start = performance.now();
    const response = await fetch(window.lumivane.imageUrl("/volume", { series: series.id, phase: 0 }));
    const answered = performance.now();
    const bytes = (await response.arrayBuffer()).byteLength;
    const body = performance.now() - answered;
    const again = await fetch(window.lumivane.imageUrl("/volume", { series: series.id, phase: 0 }));
    const piecesFrom = performance.now();
    const reader = again.body.getReader();
    let count = 0;
    let largest = 0;
    for (let piece = await reader.read(); !piece.done; piece = await reader.read()) {
      count += 1;
      largest = Math.max(largest, piece.value.length);
    }
    const pieces = performance.now() - piecesFrom;
    return { answer: answered - start, body, pieces, bytes, count, largest, socket: await bareSocket(series, false), exact: await bareSocket(series, true) };
  }

  // The texture formats of the exact form's voxels, as the page's volumes take them: 16-bit
  // normalised where the engine has them, else 16-bit integers; floats as floats.
  function textureFormat(gl, form) {
    const norm16 = gl.getExtension("EXT_texture_norm16");
    if (form === 3) return { internal: gl.R32F, format: gl.RED, type: gl.FLOAT, Voxels: Float32Array, name: "R32F" };
    const signed = form === 1;
    const type = signed ? gl.SHORT : gl.UNSIGNED_SHORT;
    const Voxels = signed ? Int16Array : Uint16Array;
    if (norm16) return { internal: signed ? norm16.R16_SNORM_EXT : norm16.R16_EXT, format: gl.RED, type, Voxels, name: signed ? "R16_SNORM" : "R16" };
    return { internal: signed ? gl.R16I : gl.R16UI, format: gl.RED_INTEGER, type, Voxels, name: signed ? "R16I" : "R16UI" };
  }

  // The exact form over the window's socket, each message copied into one buffer of the
  // body's length (and let go, as the page does), then its voxels uploaded whole into a 3D
  // texture of a WebGL context of its own, made before the key.
  async function floor(series, gl) {
    const socket = await bodySocket();
    if (!socket) throw new Error("no socket for the floor");
    const url = new URL(socket.address + "/volume");
    url.searchParams.set("series", series.id);
    url.searchParams.set("phase", "0");
    url.searchParams.set("exact", "1");
    url.searchParams.set("token", socket.token);
    report({ log: "floor key" });
    await sleep(100);
    const start = performance.now();
    let status = 0;
    const body = await new Promise((resolve, reject) => {
      const ws = new WebSocket(url.toString());
      ws.binaryType = "arraybuffer";
      let bytes = null;
      let filled = 0;
      ws.onmessage = (event) => {
        if (!bytes) {
          status = performance.now();
          const answer = JSON.parse(event.data);
          if (answer.status !== 200) reject(new Error("the floor's body: " + answer.text));
          bytes = new Uint8Array(answer.length ?? 0);
          return;
        }
        bytes.set(new Uint8Array(event.data), filled);
        filled += event.data.byteLength;
        event.data.transfer?.(0);
      };
      ws.onclose = () => bytes && filled === bytes.length ? resolve(bytes.buffer) : reject(new Error("the floor's body came short"));
    });
    const read = performance.now();
    const header = new DataView(body, 0, 160);
    const [width, height, depth] = [4, 8, 12].map((at) => header.getUint32(at, true));
    const texture = textureFormat(gl, header.getUint32(144, true));
    const voxels = new texture.Voxels(body, 160, width * height * depth);
    gl.bindTexture(gl.TEXTURE_3D, gl.createTexture());
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    gl.texStorage3D(gl.TEXTURE_3D, 1, texture.internal, width, height, depth);
    gl.texSubImage3D(gl.TEXTURE_3D, 0, 0, 0, 0, width, height, depth, texture.format, texture.type, voxels);
    gl.finish();
    const uploaded = performance.now();
    report({ log: "floor uploaded" });
    return { answer: status - start, body: read - status, upload: uploaded - read, total: uploaded - start, texture: texture.name + " (1 call)", bytes: body.byteLength };
  }

  async function run() {
    (await until(() => $("dialog[open] button"), "the notice")).click();
    await window.lumivane.invoke("import_paths", { paths: [LUMIVANE_TEST.folder] });
    const studies = await window.lumivane.invoke("list_studies", {});
    const series = studies[0].series[0];
    $('.tab[data-screen="library"]').click();
    (await until(() => $("#studies figure"), "the series")).click();
    await until(() => $(".viewport.active .overlay.bottom-left")?.textContent.includes("Image") &&
      !$(".viewport.active").classList.contains("loading"), "the first image");
    // The user's pause before the key: while the stack's prefetch runs, the back end still
    // decodes the slices that the volume needs; after it, they are in its frame cache.
    if (LUMIVANE_TEST.mode === "floor") {
      const gl = document.createElement("canvas").getContext("webgl2");
      await sleep(LUMIVANE_TEST.settleMs);
      return { slices: series.instances.length, floor: await floor(series, gl) };
    }
    await sleep(LUMIVANE_TEST.settleMs);
    performance.clearMeasures();
    // The web process's memory is taken here, as what the page held before MPR.
    report({ log: "mpr key" });
    await sleep(100);
    const start = performance.now();
    const painted = watchPaints(start);
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "m", bubbles: true }));
    const elements = await until(() => {
      const panes = $$(".viewport");
      if (panes.length !== 3 || panes.some((p) => p.classList.contains("loading"))) return null;
      const shown = panes.map((p) => $(".viewport-element", p));
      return shown.every((e) => painted.get(e)) ? shown : null;
    }, "the three planes painted");
    report({ log: "mpr painted" });
    await sleep(100);
    const messages = $$(".viewport-message").map((m) => m.textContent).filter((t) => t);
    if (messages.length) throw new Error("a plane says: " + messages.join("; "));
    const stages = {};
    for (const m of performance.getEntriesByType("measure")) {
      if (!m.name.startsWith("volume ")) continue;
      // A stage done more than once (for each plane) counts from its first start to its
      // last end.
      const seen = stages[m.name];
      const from = m.startTime - start;
      const end = Math.max(from + m.duration, seen ? seen.from + seen.took : 0);
      const first = seen ? Math.min(seen.from, from) : from;
      stages[m.name] = { from: first, took: end - first, times: (seen?.times ?? 0) + 1 };
    }
    const planes = elements.map((e) => painted.get(e) - start);
    if (uploads.calls) {
      stages["volume texture upload, " + uploads.calls + (uploads.calls === 1 ? " call" : " calls")] = { from: uploads.first - start, took: uploads.last - uploads.first, times: 1 };
      stages["  of which in the upload calls"] = { from: uploads.first - start, took: uploads.ms, times: 1 };
    }
    await sleep(500);
    const bare = [];
    for (let i = 0; i < 3; ++i) bare.push(await bareFetch(series));
    return { slices: series.instances.length, stages, planes, bare, texture: uploads.format };
  }

  run().then((out) => report({ done: out }), (error) => report({ done: { error: String(error) + " " + error.stack } }));
})();
