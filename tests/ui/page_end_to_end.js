// Runs in the app's page in a test start (page_end_to_end.py puts `LUMIVANE_TEST` in
// front of it: the act to play and the folders to import). It drives the page as a user
// does, by its controls, drops and keys, and checks what the viewports show against
// the back end's own `/frame` values; then it reports through the test channel.
"use strict";
(() => {
  if (window !== window.top) return;
  const report = (message) => window.webkit.messageHandlers.lumivaneTest.postMessage(JSON.stringify(message));
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const $ = (selector, root = document) => root.querySelector(selector);
  const $$ = (selector, root = document) => Array.from(root.querySelectorAll(selector));

  // Waits for `probe` (or its promise) to give a true value; generous, so that a loaded
  // machine only waits. `what` names it in the failure, or gives the name and what was
  // last seen.
  async function until(probe, what, ms = 90000) {
    for (let waited = 0; waited < ms; waited += 50) {
      const value = await probe();
      if (value) return value;
      await sleep(50);
    }
    throw new Error("waited in vain for " + (typeof what === "function" ? what() : what));
  }

  function key(name, extra = {}) {
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, ...extra }));
  }

  // The display value of modality value `v` in window (c, w), as DICOM's linear window.
  function windowed(v, c, w) {
    const r = Math.min(1, Math.max(0, (v - (c - 0.5)) / (w - 1) + 0.5));
    return Math.round(r * 255);
  }

  // A frame as the back end gives it (`/frame`): its size, its file's window and the
  // modality value (stored × slope + intercept) of pixel (x, y).
  async function backEndFrame(sopUid) {
    const response = await fetch(window.lumivane.imageUrl("/frame", { uid: sopUid, frame: 1 }));
    const view = new DataView(await response.arrayBuffer());
    const width = view.getUint32(4, true), height = view.getUint32(8, true);
    const slope = view.getFloat64(16, true), intercept = view.getFloat64(24, true);
    const at = (x, y) => view.getInt16(64 + 2 * (x + y * width), true) * slope + intercept;
    return { width, height, at, windowCenter: view.getFloat64(32, true), windowWidth: view.getFloat64(40, true) };
  }

  // The modality values of a frame at the centres of its four quadrants, from `/frame`.
  async function quadrantValues(sopUid) {
    const { width, height, at, windowCenter, windowWidth } = await backEndFrame(sopUid);
    const qx = [width / 4, (3 * width) / 4], qy = [height / 4, (3 * height) / 4];
    return { windowCenter, windowWidth, values: [at(qx[0], qy[0]), at(qx[1], qy[0]), at(qx[0], qy[1]), at(qx[1], qy[1])] };
  }

  // The grey shown at the centres of the picture's four quadrants. The image is square
  // and fitted to the viewport, so its quadrants sit a quarter of the shorter side out.
  function shownQuadrants(pane) {
    const canvas = $("canvas", pane);
    const context = canvas.getContext("2d");
    const w = canvas.width, h = canvas.height, side = Math.min(w, h);
    const grey = (dx, dy) => context.getImageData(Math.round(w / 2 + (dx * side) / 4), Math.round(h / 2 + (dy * side) / 4), 1, 1).data[0];
    return [grey(-1, -1), grey(1, -1), grey(-1, 1), grey(1, 1)];
  }

  // The grey just inside and just outside the edge of the fitted picture that the
  // viewport's shorter side bounds, in the top-right quadrant (the phantom's 0, against
  // the black around the picture). A picture zoomed past its fit shows no black outside;
  // one left small shows black inside.
  function fitEdge(pane) {
    const canvas = $("canvas", pane);
    const context = canvas.getContext("2d");
    const w = canvas.width, h = canvas.height, side = Math.min(w, h);
    const grey = (x, y) => context.getImageData(Math.round(x), Math.round(y), 1, 1).data[0];
    const x = w / 2 + side / 4, y = h / 2 - side / 4;
    if (w < h) return { inside: grey(x, h / 2 - side / 2 + 4), outside: grey(x, h / 2 - side / 2 - 4) };
    return { inside: grey(w / 2 + side / 2 - 4, y), outside: w > h + 8 ? grey(w / 2 + side / 2 + 4, y) : 0 };
  }

  function overlay(pane, corner) {
    return $(".overlay." + corner, pane).textContent;
  }

  function imageIndex(pane) {
    const match = /Image (\d+) \/ (\d+)/.exec(overlay(pane, "bottom-left"));
    return match ? { index: Number(match[1]) - 1, count: Number(match[2]) } : null;
  }

  // Whether `count` viewports show an image and none is loading.
  const viewportsReady = (count) =>
    $$(".viewport").length === count && $$(".viewport").every((p) => imageIndex(p) && !p.classList.contains("loading"));

  // What each viewport shows, for the failure of a wait on them.
  const viewportStates = () => JSON.stringify($$(".viewport").map((p) =>
    ({ loading: p.classList.contains("loading"), image: imageIndex(p), message: $(".viewport-message", p)?.textContent })));

  // Waits until `count` viewports are ready; on giving up it says what each showed last.
  function viewportsShown(count, what) {
    return until(() => viewportsReady(count), () => what + "; last seen " + viewportStates());
  }

  function shownWindow(pane) {
    const match = /W (-?\d+) L (-?\d+)/.exec(overlay(pane, "bottom-right"));
    return match ? { width: Number(match[1]), center: Number(match[2]) } : null;
  }

  // Lets the next frames paint before the picture is read.
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

  // The active viewport once it shows series `id`. A series opened from the library opens
  // after the opening before it, so until then the viewport still shows the last series.
  async function openedSeries(id) {
    const pane = await until(() => $(`.series-item.on[data-series="${CSS.escape(id)}"]`) && $(".viewport.active"), "the viewport of series " + id);
    await waitForImage(pane);
    return pane;
  }

  async function waitForImage(pane, index) {
    await until(() => {
      const shown = imageIndex(pane);
      return shown && (index === undefined || shown.index === index) && $("canvas", pane) && !pane.classList.contains("loading");
    }, "image " + index);
    await painted();
    await sleep(300);
  }

  // What the pane shows against the frame of the image it names, in window (c, w).
  async function checkAgainstFrame(pane, series, window, phase = 0) {
    const { index } = imageIndex(pane);
    const slices = series.temporal ? series.temporal.slices : series.instances.length;
    const frame = await quadrantValues(series.instances[phase * slices + index].sopUID);
    const c = window ? window.center : frame.windowCenter;
    const w = window ? window.width : frame.windowWidth;
    return { index, expected: frame.values.map((v) => windowed(v, c, w)), shown: shownQuadrants(pane), values: frame.values };
  }

  async function acceptNotice(out) {
    const button = await until(() => $("dialog[open] button"), "the research-use notice");
    out.noticeText = $("dialog[open] h2").textContent;
    button.click();
    await until(() => !$("dialog[open]"), "the notice to close");
  }

  async function library() {
    const out = {};
    await acceptNotice(out);
    const progress = [];
    window.lumivane.listen("import-progress", (p) => progress.push(p));
    // The user drops the two folders on the library.
    const transfer = new DataTransfer();
    transfer.setData("text/uri-list", LUMIVANE_TEST.folders.map((f) => "file://" + encodeURI(f)).join("\r\n"));
    $("#library-screen").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    out.progressShown = await until(() => !$(".import-progress").hidden, "the progress bar").then(() => true);
    await until(() => !$(".import-summary").hidden, "the import summary");
    out.summary = $(".import-summary .summary-line").textContent;
    out.issues = $$(".import-summary tbody tr").map((row) => $$("td", row).map((cell) => cell.textContent));
    out.progress = progress;
    await until(() => $$("#studies img").length > 0 && $$("#studies img").every((img) => img.complete), "the thumbnails");
    out.thumbs = $$("#studies img").map((img) => img.naturalWidth);
    out.studies = $$("#studies .study").length;
    out.captions = $$("#studies figcaption").map((c) => c.textContent);
    return out;
  }

  async function openPhantom(name = "Quadrant phantom") {
    // The last view comes back at start; the user picks once it has.
    await until(() => document.body.dataset.workspace === "ready", "the saved work");
    await until(() => $$("#studies figure").length > 0, "the study list");
    const figure = $$("#studies figure").find((f) => f.textContent.includes(name));
    figure.click();
    const pane = await openedSeries(figure.dataset.series);
    const studies = await window.lumivane.invoke("list_studies", {});
    const series = studies.flatMap((s) => s.series).find((s) => s.description === name);
    return { pane, series, studies };
  }

  async function viewer() {
    const out = {};
    await sleep(1500);
    out.noticeAgain = Boolean($("dialog[open]"));
    const { pane, series } = await openPhantom();
    out.opened = await checkAgainstFrame(pane, series);
    out.openedWindow = shownWindow(pane);

    key("1");  // the soft-tissue preset
    await until(() => shownWindow(pane)?.width === 400, "the soft-tissue window");
    await painted();
    out.preset = await checkAgainstFrame(pane, series, { center: 40, width: 400 });

    const before = imageIndex(pane).index;
    $(".viewport-element", pane).dispatchEvent(new WheelEvent("wheel", { deltaY: 100, bubbles: true, cancelable: true }));
    await until(() => imageIndex(pane).index !== before, "the wheel to scroll");
    await waitForImage(pane);
    out.wheel = { before, after: imageIndex(pane).index, ...(await checkAgainstFrame(pane, series, { center: 40, width: 400 })) };

    const afterWheel = imageIndex(pane).index;
    key("ArrowDown");
    await waitForImage(pane, afterWheel + 1);
    out.key = { before: afterWheel, ...(await checkAgainstFrame(pane, series, { center: 40, width: 400 })) };

    const slider = $(".slice-slider", pane);
    slider.value = "2";
    slider.dispatchEvent(new Event("input", { bubbles: true }));
    await waitForImage(pane, 2);
    out.slider = await checkAgainstFrame(pane, series, { center: 40, width: 400 });

    // Window by dragging with the primary button: right widens, down lowers the level.
    const element = $(".viewport-element", pane);
    const box = element.getBoundingClientRect();
    const x = box.left + box.width / 2, y = box.top + box.height / 2;
    const mouse = (type, target, dx, dy, buttons) => target.dispatchEvent(new MouseEvent(type, {
      clientX: x + dx, clientY: y + dy, pageX: x + dx, pageY: y + dy, button: 0, buttons, bubbles: true, cancelable: true, view: window }));
    mouse("mousedown", element, 0, 0, 1);
    for (let i = 1; i <= 5; ++i) mouse("mousemove", document, i * 20, i * 10, 1);
    mouse("mouseup", document, 100, 50, 0);
    await until(() => shownWindow(pane)?.width !== 400, "the dragged window");
    await painted();
    await sleep(300);
    out.dragWindow = shownWindow(pane);
    out.drag = await checkAgainstFrame(pane, series, out.dragWindow);

    key("t");
    await until(() => $$(".tags tbody tr").length > 0, "the tags");
    out.tags = $$(".tags tbody tr").map((row) => $$("td", row).map((cell) => cell.textContent));
    out.tagsFor = series.instances[imageIndex(pane).index].sopUID;
    // The viewport narrows for the inspector and keeps its picture's proportions.
    await sleep(500);
    await painted();
    const canvas = $("canvas", pane);
    out.canvasFit = { buffer: canvas.width / canvas.height, shown: canvas.clientWidth / canvas.clientHeight };
    return out;
  }

  async function views() {
    const out = {};
    // Phases: the next phase shows the same slice of the next phase's images.
    const phased = await openPhantom("Phased phantom");
    out.phaseTemporal = phased.series.temporal;
    out.phaseBefore = overlay(phased.pane, "top-right");
    out.phase1 = await checkAgainstFrame(phased.pane, phased.series, undefined, 0);
    key("ArrowRight");
    await until(() => overlay($(".viewport.active"), "top-right").includes("Phase 2"), "the second phase");
    const phasePane = $(".viewport.active");
    await waitForImage(phasePane);
    out.phaseAfter = overlay(phasePane, "top-right");
    out.phase2 = await checkAgainstFrame(phasePane, phased.series, undefined, 1);
    document.querySelector('[data-screen="library"]').click();

    const { pane, series, studies } = await openPhantom();
    key("2", { shiftKey: true });
    await until(() => $$(".viewport").length === 2 && $$(".viewport").every((p) => imageIndex(p)), "two viewports");
    out.twoViews = $$(".viewport").map((p) => overlay(p, "top-left"));
    // Each pane fits its picture to its new size, and again back in one viewport.
    await painted();
    await sleep(500);
    out.twoFit = $$(".viewport").map(fitEdge);
    key("1", { shiftKey: true });
    await until(() => $$(".viewport").length === 1, "one viewport again");
    await painted();
    await sleep(500);
    out.oneFit = fitEdge($(".viewport"));

    key("m");
    await viewportsShown(3, "the three planes");
    await painted();
    await sleep(500);
    const panes = $$(".viewport");
    out.planes = panes.map((p) => overlay(p, "top-right"));
    out.messages = panes.map((p) => $(".viewport-message", p).textContent);
    const window = shownWindow(panes[0]);
    out.axialWindow = window;
    const frame = await quadrantValues(series.instances[0].sopUID);
    out.axial = { shown: shownQuadrants(panes[0]), expectedFixed: frame.values.slice(0, 3).map((v) => windowed(v, window.center, window.width)) };
    // The coronal plane runs through the slices: the bottom-right quadrant's value rises
    // slice by slice, so the right half of the picture shows many greys top to bottom.
    const coronal = $("canvas", panes[1]);
    const context = coronal.getContext("2d");
    const column = (dx) => new Set(Array.from({ length: 41 }, (_, i) =>
      context.getImageData(Math.round(coronal.width / 2 + (dx * coronal.width) / 4), Math.round(coronal.height / 2 - 60 + 3 * i), 1, 1).data[0]));
    out.coronalGreys = { left: column(-1).size, right: column(1).size };

    // A series of one image forms no volume: its planes are off, with the reason.
    const single = studies.flatMap((s) => s.series).find((s) => s.volumeReason);
    out.singleReason = single.volumeReason;
    key("s");
    await until(() => $$(".viewport").length === 1, "the stack again");
    document.querySelector('[data-screen="library"]').click();
    const figure = await until(() => $(`#studies figure[data-series="${CSS.escape(single.id)}"]`), "the single series");
    figure.click();
    await until(() => imageIndex($(".viewport.active"))?.count === single.frameCount && $$(".toolbar button").find((b) => b.textContent === "Axial").disabled, "the single image");
    const axial = $$(".toolbar button").find((b) => b.textContent === "Axial");
    out.axialTitle = axial.title;
    // The phantom's MPR is what the screenshot shows.
    document.querySelector('[data-screen="library"]').click();
    const again = await until(() => $$("#studies figure").find((f) => f.textContent.includes("Quadrant phantom")), "the phantom");
    again.click();
    await openedSeries(again.dataset.series);
    key("m");
    await viewportsShown(3, "the planes again");
    await painted();
    await sleep(500);
    return out;
  }

  // Where each pane's picture lies in its canvas, by Cornerstone's own camera: the corners
  // of the image's voxel box projected to canvas coordinates, against the canvas's size;
  // and whether the canvas itself lies inside its pane.
  function pictureBoxes() {
    return $$(".viewport").map((pane) => {
      const viewport = window.lumivane.viewportOf($(".viewport-element", pane));
      const { dimensions, imageData } = viewport.getImageData();
      const ends = dimensions.map((d) => [-0.5, d - 0.5]);
      const points = [];
      for (const i of ends[0]) for (const j of ends[1]) for (const k of ends[2]) points.push(viewport.worldToCanvas(imageData.indexToWorld([i, j, k])));
      const xs = points.map((p) => p[0]), ys = points.map((p) => p[1]);
      const canvas = viewport.canvas, box = canvas.getBoundingClientRect(), paneBox = pane.getBoundingClientRect();
      return {
        left: Math.min(...xs), right: Math.max(...xs), top: Math.min(...ys), bottom: Math.max(...ys),
        width: canvas.clientWidth, height: canvas.clientHeight,
        canvasInPane: box.left >= paneBox.left && box.right <= paneBox.right && box.top >= paneBox.top && box.bottom <= paneBox.bottom,
        drawnAtSize: canvas.width === Math.round(canvas.clientWidth * devicePixelRatio),
      };
    });
  }

  // The pictures once `count` panes have loaded and their fits have come to rest: two
  // frames in a row with the same boxes, each canvas drawn at its element's size.
  async function settledBoxes(count) {
    let last = "", seen = "";
    return until(async () => {
      await painted();
      seen = viewportStates();
      if (!viewportsReady(count)) return null;
      const boxes = pictureBoxes();
      const key = JSON.stringify(boxes);
      const rest = key === last && boxes.every((b) => b.drawnAtSize);
      last = seen = key;
      return rest ? boxes : null;
    }, () => count + " settled panes; last seen " + seen);
  }

  const LPS = { L: [1, 0, 0], R: [-1, 0, 0], P: [0, 1, 0], A: [0, -1, 0], H: [0, 0, 1], F: [0, 0, -1] };

  // The letters at a pane's edges, and for each the edge that its patient direction
  // points to on the canvas by Cornerstone's projection of the picture's centre.
  function edgeLetters(pane) {
    const viewport = window.lumivane.viewportOf($(".viewport-element", pane));
    const letters = Object.fromEntries($$(".orientation-marker", pane).map((m) => [m.dataset.edge, m.textContent]));
    const centre = viewport.getCamera().focalPoint;
    const [cx, cy] = viewport.worldToCanvas(centre);
    const towards = {};
    for (const [edge, text] of Object.entries(letters)) {
      const [dx, dy] = viewport.worldToCanvas(centre.map((v, i) => v + 10 * LPS[text[0]][i])).map((v, i) => v - [cx, cy][i]);
      towards[edge] = Math.abs(dx) > Math.abs(dy) ? (dx > 0 ? "right" : "left") : dy > 0 ? "bottom" : "top";
    }
    return { letters, towards };
  }

  // The letters of `pane` as opened, after a horizontal flip, then after a turn right.
  async function turnedLetters(pane) {
    const steps = [edgeLetters(pane)];
    for (const press of ["h", "]"]) {
      const before = JSON.stringify(steps.at(-1).letters);
      key(press);
      await until(() => JSON.stringify(edgeLetters(pane).letters) !== before, "the letters after " + press);
      steps.push(edgeLetters(pane));
    }
    return steps;
  }

  // The number an axial plane shows and the height of the slice its camera is on (the
  // phantom's image n lies at 2.5 (n - 1) mm).
  function axialSlice(pane) {
    const viewport = window.lumivane.viewportOf($(".viewport-element", pane));
    return { index: imageIndex(pane).index, z: viewport.getCamera().focalPoint[2] };
  }

  // The three planes: every picture whole in its canvas after each change of the layout,
  // the patient's directions at the edges of each view, as turned, and the axial plane's
  // numbers through flips and a scroll.
  async function planes() {
    const out = { fits: [] };
    const fit = async (step, count) => {
      const boxes = await settledBoxes(count);
      out.fits.push({ step, boxes, images: $$(".viewport").map((p) => imageIndex(p).index) });
    };
    const { pane } = await openPhantom();
    out.stackLetters = await turnedLetters(pane);
    key("m");
    await fit("three planes", 3);
    out.planeLetters = $$(".viewport").map(edgeLetters);
    const axial = $$(".viewport")[0];
    out.axialSlices = [axialSlice(axial)];
    out.axialLetters = await turnedLetters(axial);
    out.axialSlices.push(axialSlice(axial));
    const flippedV = JSON.stringify(edgeLetters(axial).letters);
    key("v");
    await until(() => JSON.stringify(edgeLetters(axial).letters) !== flippedV, "the vertical flip");
    out.axialSlices.push(axialSlice(axial));
    key("v");
    await until(() => JSON.stringify(edgeLetters(axial).letters) === flippedV, "the vertical flip undone");
    key("t");
    await until(() => !$(".tags-panel").hidden, "the tags panel");
    await fit("tags shown", 3);
    out.turnedAfterResize = edgeLetters($$(".viewport")[0]);
    key("t");
    await fit("tags hidden", 3);
    // The window narrowed, then widened again.
    document.body.style.width = "1000px";
    await fit("narrower window", 3);
    document.body.style.width = "";
    await fit("window again", 3);
    key("2", { shiftKey: true });
    await fit("two views", 2);
    key("m");
    await fit("three planes from two views", 3);
    key("1", { shiftKey: true });
    await fit("one view", 1);
    key("m");
    await fit("three planes again", 3);
    // The viewer hidden behind the library, then shown again.
    document.querySelector('[data-screen="library"]').click();
    await until(() => $("#viewer-screen").hidden, "the library");
    await painted();
    document.querySelector('[data-screen="viewer"]').click();
    await fit("back from the library", 3);
    // The wheel and the keys step through the acquired images, flipped or not.
    const again = $$(".viewport")[0];
    for (const press of ["", "wheel", "h", "ArrowDown", "wheel"]) {
      const before = axialSlice(again);
      if (press === "wheel") $(".viewport-element", again).dispatchEvent(new WheelEvent("wheel", { deltaY: 100, bubbles: true, cancelable: true }));
      else if (press) key(press);
      if (press === "h") await until(() => edgeLetters(again).letters.left === "L", "the flip");
      else if (press) await until(() => axialSlice(again).index !== before.index, "the scroll by " + press);
      out.axialSlices.push(axialSlice(again));
    }
    return out;
  }

  async function settings() {
    const out = {};
    document.querySelector('[data-screen="settings"]').click();
    const mode = await until(() => $("#setting-AI_MODE"), "the settings");
    mode.value = "local";
    mode.dispatchEvent(new Event("change", { bubbles: true }));
    await until(() => $("#setting-AI_MODE") !== mode, "the saved mode");
    out.mode = $("#setting-AI_MODE").value;
    const secret = "sk-test-" + "0123456789abcdef";
    const input = $("#setting-OPENAI_API_KEY");
    input.value = secret;
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await until(() => $('[data-setting="OPENAI_API_KEY"] .badge.on'), "the secret to be set");
    out.secretBadge = $('[data-setting="OPENAI_API_KEY"] .badge.on').textContent;
    out.secretShown = document.body.innerText.includes(secret) || $$("input").some((i) => i.value.includes(secret));
    const bad = $("#setting-MCP_PORT");
    bad.value = "7437";
    bad.dispatchEvent(new Event("change", { bubbles: true }));
    await until(() => $("#setting-MCP_PORT") !== bad, "the port");
    out.port = $("#setting-MCP_PORT").value;
    const status = await window.lumivane.invoke("settings_get", {});
    out.secrets = status.secrets;
    out.values = status.values;
    window.scrollTo(0, 0);
    return out;
  }

  // The library's own care of its studies: an import cancelled from its progress bar, an
  // export through the save dialog, and a removal refused then confirmed.
  async function manage() {
    const out = {};
    const [big, exportPath] = LUMIVANE_TEST.folders;
    const toasts = [];
    new MutationObserver((changes) => changes.forEach((c) => c.addedNodes.forEach((n) => toasts.push(n.textContent))))
        .observe($("#toasts"), { childList: true });
    const images = (studies) => studies.flatMap((s) => s.series).reduce((n, s) => n + s.frameCount, 0);
    // The program comes back on the viewer; the user goes to the library.
    await until(() => document.body.dataset.workspace === "ready", "the saved work");
    document.querySelector('[data-screen="library"]').click();
    const before = await window.lumivane.invoke("list_studies", {});
    out.imagesBefore = images(before);

    // The import is long enough that the first progress report comes well before its end;
    // the user cancels there.
    let cancelled = false;
    window.lumivane.listen("import-progress", () => {
      if (cancelled) return;
      cancelled = true;
      $(".import-progress button").click();
    });
    const transfer = new DataTransfer();
    transfer.setData("text/uri-list", "file://" + encodeURI(big));
    $("#library-screen").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    await until(() => !$(".import-summary").hidden && $(".import-progress").hidden, "the cancelled import");
    out.cancelled = cancelled;
    out.cancelSummary = $(".import-summary .summary-line").textContent;
    out.imagesAfterCancel = images(await window.lumivane.invoke("list_studies", {}));

    // Export: the save dialog answers the test's path.
    report({ answer: "save", path: exportPath });
    const study = await until(() => $("#studies .study"), "a study");
    out.exported = study.dataset.study;
    $$("button", study).find((b) => b.textContent === "Export…").click();
    await until(() => toasts.length > 0, "the export's answer");
    out.exportToast = toasts.shift();

    // Remove: refused once, then confirmed.
    const removeButton = () => $$("button", $(`#studies .study[data-study="${CSS.escape(out.exported)}"]`)).find((b) => b.textContent === "Remove");
    report({ answer: "confirm", accept: false });
    removeButton().click();
    await sleep(500);
    out.keptAfterNo = (await window.lumivane.invoke("list_studies", {})).some((s) => s.id === out.exported);
    report({ answer: "confirm", accept: true });
    removeButton().click();
    await until(() => !$(`#studies .study[data-study="${CSS.escape(out.exported)}"]`), "the study to go");
    out.removeToast = await until(() => toasts.find((t) => t.includes("removed")), "the removal's answer");
    out.studiesAfter = (await window.lumivane.invoke("list_studies", {})).map((s) => s.id);
    out.studiesBefore = before.map((s) => s.id);
    return out;
  }


  const toolbarButton = (text) => $$("button").find((b) => b.textContent === text && !b.closest("dialog"));
  const dialogButton = (text) => $$("dialog[open] button").find((b) => b.textContent === text);
  const openDialog = (title) => until(() => $$("dialog[open]").find((d) => $("h2", d).textContent === title), "the dialog " + title);
  const fileNotice = () => $(".workspace-result:not([hidden]) .workspace-result-line");
  // A picture of the page as it is now, beside the act's own; for looking at.
  const shot = async (name) => {
    await painted();
    report({ shot: name });
    await sleep(1500);
  };

  // The driver reads the clipboard as another program would, while this program holds
  // it (the picture's wait gives it the time).
  async function clipboardReadBack(name) {
    report({ log: "read the clipboard" });
    await shot(name);
  }

  // The images a backup of these studies holds: each stored file once.
  function imageCount(studies) {
    return studies.reduce((n, s) => n + new Set(s.series.flatMap((r) => r.instances.map((i) => i.sopUID))).size, 0);
  }

  // The workspace files: a backup of everything and an encrypted share of the phantom's
  // study, whose key is shown once.
  async function files() {
    const out = {};
    const [backupPath, sharePath] = LUMIVANE_TEST.folders;
    const studies = await window.lumivane.invoke("list_studies", {});
    const phantom = studies.find((s) => s.series.some((r) => r.description === "Quadrant phantom"));
    // The report act's report travels with both files.
    out.reports = (await window.lumivane.invoke("workspace_load", {})).reports;
    out.studies = studies.map((s) => s.id);
    out.images = imageCount(studies);
    out.phantomStudy = phantom.id;
    out.phantomImages = imageCount([phantom]);

    // A backup whose save dialog is cancelled leaves the dialog open and says nothing.
    (await until(() => toolbarButton("Back up…"), "the workspace buttons")).click();
    await openDialog("Back up the workspace");
    out.backupChoices = $$("dialog[open] .study-choice input").length;
    dialogButton("Save backup…").click();
    await until(() => !dialogButton("Save backup…").disabled, "the cancelled save dialog");
    out.cancelKeptDialog = Boolean($("dialog[open]")) && $("dialog[open] .modal-status").hidden;
    out.cancelNoticeShown = Boolean(fileNotice());
    report({ answer: "save", path: backupPath });
    dialogButton("Save backup…").click();
    out.backupNotice = (await until(fileNotice, "the backup's answer")).textContent;
    out.backupDialogClosed = !$("dialog[open]");

    // The share takes the phantom's study only.
    toolbarButton("Share…").click();
    await openDialog("Share the workspace");
    for (const box of $$("dialog[open] .study-choice input")) box.checked = box.dataset.study === phantom.id;
    report({ answer: "save", path: sharePath });
    dialogButton("Save encrypted file…").click();
    await openDialog("Share key");
    out.key = $("dialog[open] .key-field").value;
    out.keyText = $("dialog[open] .modal-body p").textContent;
    dialogButton("Copy key").click();
    out.copyStatus = (await until(() => !$("dialog[open] .modal-status").hidden && $("dialog[open] .modal-status"), "the copy")).textContent;
    await clipboardReadBack("key");
    dialogButton("Done").click();
    await until(() => !$("dialog[open]"), "the key dialog to close");
    out.shareNotice = fileNotice().textContent;
    out.keyLeft = document.body.innerHTML.includes(out.key) || $$("input").some((i) => i.value.includes(out.key));
    return out;
  }

  // A backup restored into an empty library: a file that is no archive first, then the
  // backup itself.
  async function restoreBackup() {
    const out = {};
    await acceptNotice(out);
    const [notArchive, backupPath] = LUMIVANE_TEST.folders;
    report({ answer: "open", paths: [notArchive] });
    (await until(() => toolbarButton("Restore…"), "the workspace buttons")).click();
    out.refused = (await until(() => fileNotice()?.classList.contains("failure") && fileNotice(), "the refusal")).textContent;
    out.refusedStudies = (await window.lumivane.invoke("list_studies", {})).length;
    report({ answer: "open", paths: [backupPath] });
    toolbarButton("Restore…").click();
    out.notice = (await until(() => !fileNotice()?.classList.contains("failure") && fileNotice(), "the restore's answer")).textContent;
    await until(() => $$("#studies .study").length > 0, "the restored studies");
    out.shownStudies = $$("#studies .study").map((s) => s.dataset.study);
    const studies = await window.lumivane.invoke("list_studies", {});
    out.studies = studies.map((s) => s.id);
    out.images = imageCount(studies);
    out.reports = (await window.lumivane.invoke("workspace_load", {})).reports;
    // The report panel shows the restored report.
    await openPhantom();
    toolbarButton("Report").click();
    const panel = await until(() => !$(".report-panel").hidden && $(".report-panel"), "the report panel");
    out.reportShown = (await until(() => $$(".observation-text", panel).length > 0 && $$(".observation-text", panel), "the restored report"))
        .map((o) => o.textContent);
    await painted();
    await sleep(500);  // the pane fits its picture to the room the panel leaves; for the picture
    return out;
  }

  // The share file opened in another empty library: a key cut short is refused once the
  // file is chosen, the whole key opens it.
  async function openShared() {
    const out = {};
    await acceptNotice(out);
    const [sharePath, key] = LUMIVANE_TEST.folders;
    const enterKey = (text) => {
      const field = $("dialog[open] .key-field");
      field.value = text;
      field.dispatchEvent(new Event("input", { bubbles: true }));
    };
    (await until(() => toolbarButton("Open shared…"), "the workspace buttons")).click();
    await openDialog("Open a shared workspace");
    out.emptyKeyOff = dialogButton("Choose file…").disabled;
    enterKey(key.slice(0, 42));
    report({ answer: "open", paths: [sharePath] });
    dialogButton("Choose file…").click();
    out.shortKey = (await until(() => $("dialog[open] .modal-status.error"), "the key's refusal")).textContent;
    await shot("prompt");
    enterKey(" " + key + "\n");
    report({ answer: "open", paths: [sharePath] });
    dialogButton("Choose file…").click();
    out.notice = (await until(fileNotice, "the shared workspace")).textContent;
    await until(() => $$("#studies .study").length > 0, "the shared studies");
    const studies = await window.lumivane.invoke("list_studies", {});
    out.studies = studies.map((s) => s.id);
    out.images = imageCount(studies);
    out.reports = (await window.lumivane.invoke("workspace_load", {})).reports;
    out.keyLeft = document.body.innerHTML.includes(key) || $$("input").some((i) => i.value.includes(key));
    return out;
  }

  // The active image saved as a PNG: the Python side decodes the file and compares its
  // pixels with what the viewport showed (in whatever window the last view left).
  async function exportImage() {
    const out = {};
    const [pngPath] = LUMIVANE_TEST.folders;
    const toasts = [];
    new MutationObserver((changes) => changes.forEach((c) => c.addedNodes.forEach((n) => toasts.push(n.textContent))))
        .observe($("#toasts"), { childList: true });
    const { pane, series } = await openPhantom();
    const opened = imageIndex(pane).index;
    key("ArrowDown");
    await waitForImage(pane, opened + 1);
    out.shown = await checkAgainstFrame(pane, series, shownWindow(pane));
    const canvas = $("canvas", pane);
    const side = Math.min(canvas.width, canvas.height);
    out.size = [canvas.width, canvas.height];
    out.points = [[-1, -1], [1, -1], [-1, 1], [1, 1]].map(([dx, dy]) => [Math.round(canvas.width / 2 + (dx * side) / 4), Math.round(canvas.height / 2 + (dy * side) / 4)]);
    report({ answer: "save", path: pngPath });
    toolbarButton("Save PNG…").click();
    out.toast = await until(() => toasts.find((t) => t.includes("saved")) || toasts.find(Boolean), "the export's answer");
    out.name = series.description;
    return out;
  }

  // The report of the phantom's study: a template found by search and opened with Enter,
  // an observation on the image shown and one on no image, the way back to the first
  // one's image, the text, and copy; the next act finds it all again.
  async function reportPanel() {
    const out = {};
    const { pane, series } = await openPhantom();
    toolbarButton("Report").click();
    const panel = await until(() => !$(".report-panel").hidden && $(".report-panel"), "the report panel");
    await until(() => $$(".template-item", panel).length > 0, "the templates");
    out.firstGroup = $(".template-group", panel).textContent;
    await shot("templates");
    const search = $(".template-search", panel);
    search.value = "chest ct";
    search.dispatchEvent(new Event("input", { bubbles: true }));
    out.best = (await until(() => $(".template-item.best", panel), "the best match")).firstChild.textContent;
    await shot("picker");
    search.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    out.template = (await until(() => $(".template-picker", panel).hidden && $(".template-name", panel), "the chosen template")).textContent;

    const opened = imageIndex(pane).index;
    out.openedIndex = opened;
    out.seriesNumber = series.number;
    const entry = $(".observation-entry", panel);
    const dictate = (text) => {
      entry.value = text;
      entry.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    };
    dictate("Small nodule in the upper left quadrant.");
    await until(() => $$(".observation", panel).length === 1, "the first observation");
    const choice = $(".view-choice", panel);
    choice.value = "none";
    dictate("No pleural effusion.");
    await until(() => $$(".observation", panel).length === 2, "the second observation");
    out.observations = $$(".observation", panel).map((o) => ({
      text: $(".observation-text", o).textContent, link: $(".view-link", o)?.textContent ?? null }));
    // Elsewhere in the stack, the first observation's link goes back to its image.
    key("ArrowDown");
    key("ArrowDown");
    await until(() => imageIndex(pane).index === opened + 2, "the scroll away");
    $(".observation .view-link", panel).click();
    await until(() => imageIndex($(".viewport.active"))?.index === opened, "the observation's image");
    out.backIndex = imageIndex($(".viewport.active")).index;

    const text = $(".report-text", panel);
    text.value = "#### FINDINGS\nSmall nodule in the upper left quadrant.\n\n#### IMPRESSION\n**Small nodule.**";
    text.dispatchEvent(new Event("input", { bubbles: true }));
    out.text = text.value;
    out.draftShown = !$(".report-panel .row .btn.primary").hidden;
    out.aiHint = $$(".report-panel p.meta").find((p) => !p.hidden && p.textContent.includes("AI"))?.textContent ?? null;
    $$("button", panel).find((b) => b.textContent === "Copy").click();
    out.copyStatus = (await until(() => $(".report-status", panel).textContent && $(".report-status", panel), "the copy")).textContent;
    await clipboardReadBack("copied");
    const saved = async () => (await window.lumivane.invoke("workspace_load", {})).reports.find((r) => r.studyUID === series.instances[0].studyUID);
    let stored;
    for (let waited = 0; waited < 90000 && !(stored && stored.text === out.text && stored.observations.length === 2); waited += 200) {
      await sleep(200);
      stored = await saved();
    }
    out.saved = stored;
    out.instanceAtOpen = series.instances[opened].sopUID;
    return out;
  }

  async function reportAgain() {
    const out = {};
    await openPhantom();
    toolbarButton("Report").click();
    const panel = await until(() => !$(".report-panel").hidden && $(".report-panel"), "the report panel");
    await until(() => $$(".observation-text", panel).length > 0 && !["", "…"].includes($(".template-name", panel).textContent), "the saved report");
    out.template = $(".template-name", panel).textContent;
    out.observations = $$(".observation-text", panel).map((o) => o.textContent);
    out.links = $$(".observation .view-link", panel).map((o) => o.textContent);
    out.text = $(".report-text", panel).value;
    return out;
  }

  // The viewer with the marks and the report beside the viewports, in a window of each
  // of the test's sizes: where each part lies, whether a part's content runs past its
  // box where it cannot scroll, and a picture of each.
  async function panelsAtSizes() {
    const out = { sizes: [] };
    const { pane } = await openPhantom();
    toolbarButton("Report").click();
    await until(() => !$(".report-panel").hidden && $$(".observation-text").length > 0, "the report");
    if ($(".work-panel").hidden) toolbarButton("Marks").click();
    const box = (node) => {
      const r = node.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    };
    const clipped = (node) => node.scrollWidth > node.clientWidth + 1;
    for (const [width, height] of LUMIVANE_TEST.folders) {
      report({ resize: { width, height } });
      await until(() => window.innerWidth === width && window.innerHeight === height, "the window at " + width + "x" + height);
      await settledBoxes(1);
      await sleep(500);
      const parts = { series: $("#viewer-screen .side-panel"), viewports: $(".viewport-grid"), marks: $(".work-panel"), report: $(".report-panel"), toolbar: $(".toolbar") };
      const scrolls = { marks: $(".work-scroll"), report: $(".report-scroll") };
      out.sizes.push({
        width, height,
        page: { width: document.documentElement.scrollWidth, height: document.documentElement.scrollHeight },
        boxes: Object.fromEntries(Object.entries(parts).map(([name, node]) => [name, box(node)])),
        controls: $$("button, select, input, textarea", $("#viewer-screen")).filter((c) => c.offsetParent && !c.closest(".viewport")).map((c) => ({
          name: c.textContent || c.getAttribute("aria-label") || c.className, scrolls: Boolean(c.closest(".series-list, .work-scroll, .report-scroll")), ...box(c) })),
        clipped: Object.entries(parts).filter(([, node]) => clipped(node)).map(([name]) => name),
        scrollClipped: Object.entries(scrolls).filter(([, node]) => clipped(node)).map(([name]) => name),
        reportScrolls: scrolls.report.scrollHeight > scrolls.report.clientHeight ? getComputedStyle(scrolls.report).overflowY : "fits",
        canvas: box($("canvas", pane)),
      });
      await shot(String(width));
    }
    return out;
  }

  // AI drafting against the test's credits gateway (page_report_draft.py): a draft
  // stopped at once, one stopped while the gateway is still answering, then one to its
  // end. The gateway's account answer counts the model requests it has had.
  async function reportDraft() {
    const out = {};
    const [folder, gateway, key, observation, second] = LUMIVANE_TEST.folders;
    await acceptNotice(out);
    for (const [name, value] of [["HALVORIX_AI_URL", gateway], ["HALVORIX_API_KEY", key], ["VELTRA_PROVIDER", "halvorix"], ["AI_MODE", "cloud"]]) {
      await window.lumivane.invoke("settings_put", { name, value });
    }
    const requestsHeld = async () => (await window.lumivane.invoke("credits_refresh", {})).credits.status?.remaining ?? 0;
    await importFolders([folder]);
    const series = ctSmall(await window.lumivane.invoke("list_studies", {}));
    await openSeriesById(series.id);
    toolbarButton("Report").click();
    const panel = await until(() => !$(".report-panel").hidden && $(".report-panel"), "the report panel");
    const search = await until(() => $$(".template-item", panel).length > 0 && $(".template-search", panel), "the templates");
    search.value = "chest ct";
    search.dispatchEvent(new Event("input", { bubbles: true }));
    await until(() => $(".template-item.best", panel), "the best match");
    search.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await until(() => $(".template-picker", panel).hidden, "the chosen template");
    const entry = $(".observation-entry", panel);
    const dictate = (said) => {
      entry.value = said;
      entry.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    };
    dictate(observation);
    await until(() => $$(".observation", panel).length === 1, "the observation");
    const text = $(".report-text", panel);
    text.value = "My own words.";
    text.dispatchEvent(new Event("input", { bubbles: true }));
    out.textBefore = text.value;

    const draft = await until(() => { const b = $(".report-panel .row .btn.primary"); return !b.hidden && b; }, "the draft button");
    out.aiReady = true;
    const state = () => ({ button: draft.textContent, status: $(".report-status", panel).textContent, error: $(".report-status", panel).classList.contains("error") });
    // The draft replaces the text only once the user says yes. Stopped in the same
    // moment, before the program can have asked the gateway.
    report({ answer: "confirm", accept: true });
    draft.click();
    draft.click();
    await until(() => draft.textContent === "Draft with AI", "the draft stopped at once");
    out.stoppedAtOnce = state();
    out.textAfterFirstStop = text.value;

    const held = await requestsHeld();
    report({ answer: "confirm", accept: true });
    draft.click();
    await until(async () => (await requestsHeld()) > held, "the gateway to have the request");
    const drafting = state();
    out.drafting = { button: drafting.button, status: drafting.status };
    await shot("drafting");
    draft.click();
    await until(() => draft.textContent === "Draft with AI", "the stopped draft");
    out.stopped = state();
    out.textAfterStop = text.value;
    const stored = async () => (await window.lumivane.invoke("workspace_load", {})).reports.find((r) => r.studyUID === series.instances[0].studyUID);
    await until(async () => (await stored())?.text === out.textBefore, "the report's text to be saved");
    const afterStop = await stored();
    out.savedAfterStop = { text: afterStop.text, generatedAt: afterStop.generatedAt };
    await shot("stopped");

    $(".view-choice", panel).value = "none";
    dictate(second);
    await until(() => $$(".observation", panel).length === 2, "the second observation");
    report({ answer: "confirm", accept: true });
    draft.click();
    await until(() => draft.textContent === "Draft with AI", "the draft");
    out.draft = state();
    out.textAfterDraft = text.value;
    out.saved = await until(async () => { const r = await stored(); return r?.generatedAt && r; }, "the drafted report to be saved");
    return out;
  }

  // ---- the user's work: marks, key images, notes and views kept in the workspace ----

  // The pane's client point of image pixel (col, row) of a square image fitted to it.
  function pixelPoint(pane, cols, col, row) {
    const box = $(".viewport-element", pane).getBoundingClientRect();
    const side = Math.min(box.width, box.height);
    return { x: box.left + box.width / 2 + ((col - cols / 2) * side) / cols, y: box.top + box.height / 2 + ((row - cols / 2) * side) / cols };
  }

  function mouseAt(type, target, p, buttons) {
    target.dispatchEvent(new MouseEvent(type, { clientX: p.x, clientY: p.y, pageX: p.x, pageY: p.y, screenX: p.x, screenY: p.y,
      button: 0, buttons, bubbles: true, cancelable: true, view: window }));
  }

  // A press at `from`, a drag through to `to` and a release there.
  async function drag(pane, from, to) {
    const element = $(".viewport-element", pane);
    mouseAt("mousemove", element, from, 0);
    mouseAt("mousedown", element, from, 1);
    for (let i = 1; i <= 8; ++i) mouseAt("mousemove", document, { x: from.x + ((to.x - from.x) * i) / 8, y: from.y + ((to.y - from.y) * i) / 8 }, 1);
    mouseAt("mouseup", document, to, 0);
    await painted();
  }

  // A click that Cornerstone takes as one once its double-click wait is over.
  async function click(pane, p) {
    const element = $(".viewport-element", pane);
    mouseAt("mousemove", element, p, 0);
    mouseAt("mousedown", element, p, 1);
    mouseAt("mouseup", document, p, 0);
    await sleep(600);
  }

  async function answerText(text) {
    const field = await until(() => $("dialog.text-dialog[open] .text-field"), "the text dialog");
    field.value = text;
    $$("dialog.text-dialog[open] button").find((b) => b.textContent === "OK").click();
    await until(() => !$("dialog.text-dialog[open]"), "the text dialog to close");
  }

  const markRows = () => $$(".work-panel .mark");
  const marksShown = () => markRows().map((row) => [row.dataset.tool, $(".mark-label", row).textContent, $(".mark-value", row).textContent]);
  const toolButton = (title) => $$(".marks-tools button").find((b) => b.textContent === title);

  async function drawWith(title, count, draw) {
    toolButton(title).click();
    await draw();
    await until(() => markRows().length === count, title + " to be kept");
  }

  function ctSmall(studies) {
    return studies.flatMap((s) => s.series).find((s) => s.modality === "CT" && s.instances.length === 1 && Math.abs(s.instances[0].spacing[0] - 0.661468) < 1e-6);
  }

  async function openSeriesById(id) {
    document.querySelector('[data-screen="library"]').click();
    const figure = await until(() => $(`#studies figure[data-series="${CSS.escape(id)}"]`), "the series in the library");
    figure.click();
    return openedSeries(id);
  }

  async function saved(probe, what) {
    for (let waited = 0; waited < 90000; waited += 200) {
      const workspace = await window.lumivane.invoke("workspace_load", {});
      if (probe(workspace)) return workspace;
      await sleep(200);
    }
    throw new Error("waited in vain for the workspace to hold " + what);
  }

  const distance = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);

  // The user drops the test's folders on the library and waits for the summary.
  async function importFolders(folders = LUMIVANE_TEST.folders) {
    const transfer = new DataTransfer();
    transfer.setData("text/uri-list", folders.map((f) => "file://" + encodeURI(f)).join("\r\n"));
    $("#library-screen").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    await until(() => !$(".import-summary").hidden, "the import summary");
  }

  async function marks() {
    const out = {};
    await acceptNotice(out);
    await importFolders();
    const studies = await window.lumivane.invoke("list_studies", {});
    const series = ctSmall(studies);
    out.spacing = series.instances[0].spacing;
    const pane = await openSeriesById(series.id);
    await until(() => $(".work-panel .mark, .work-panel .none"), "the marks panel");
    const at = (col, row) => pixelPoint(pane, 128, col, row);

    // A line across 100 pixels of the image.
    await drawWith("Length", 1, () => drag(pane, at(14, 20), at(114, 20)));
    await drawWith("Angle", 2, async () => {
      await drag(pane, at(30, 40), at(60, 40));
      await sleep(300);
      mouseAt("mousemove", document, at(60, 70), 0);
      await click(pane, at(60, 70));
    });
    // Drawn from its centre: well inside the image, so that its statistics are taken.
    await drawWith("Ellipse", 3, () => drag(pane, at(85, 40), at(100, 50)));
    await drawWith("Probe", 4, () => click(pane, at(64, 64)));
    await drawWith("Arrow", 5, async () => {
      await drag(pane, at(100, 100), at(90, 90));
      await answerText("Look here");
    });
    await drawWith("Label", 6, async () => {
      await click(pane, at(20, 110));
      await until(() => $("dialog.text-dialog[open]"), "the label's dialog");
      await shot("label");
      await answerText("Left lung");
    });
    await drawWith("Point", 7, () => click(pane, at(100, 60)));
    $$(".toolbar button").find((b) => b.textContent === "Window").click();
    out.tools = markRows().map((row) => row.dataset.tool);

    // Edit: the line's right end moves to half the way; undo and redo step back and on.
    const lengthValue = () => $('.work-panel .mark[data-tool="Length"] .mark-value').textContent;
    out.lengthDrawn = lengthValue();
    await drag(pane, at(114, 20), at(64, 20));
    await until(() => lengthValue() !== out.lengthDrawn, "the moved line");
    out.lengthMoved = await until(() => { const v = lengthValue(); return v !== out.lengthDrawn && v; }, "the moved value");
    await saved((w) => w.annotations.some((a) => a.tool === "Length" && Math.abs(distance(a.points[0], a.points[1]) - 50 * out.spacing[1]) < 1), "the moved line");
    key("z", { ctrlKey: true });
    await until(() => lengthValue() === out.lengthDrawn, "the undone move");
    out.lengthUndone = lengthValue();
    key("y", { ctrlKey: true });
    await until(() => lengthValue() === out.lengthMoved, "the redone move");
    key("z", { ctrlKey: true });
    await until(() => lengthValue() === out.lengthDrawn, "the move undone again");

    // Delete one more mark, undo the deletion.
    await drawWith("Length", 8, () => drag(pane, at(10, 120), at(40, 120)));
    $$(".toolbar button").find((b) => b.textContent === "Window").click();
    const extra = markRows()[7];
    $$("button", extra).find((b) => b.textContent === "Delete").click();
    await until(() => markRows().length === 7, "the deleted mark");
    key("z", { ctrlKey: true });
    await until(() => markRows().length === 8, "the mark back");
    key("y", { ctrlKey: true });
    await until(() => markRows().length === 7, "the mark deleted again");

    // A key image, a note on the image and one on the line.
    key("k");
    await until(() => $$(".work-panel .key-image").length === 1, "the key image");
    $$(".work-panel button").find((b) => b.textContent === "Add note").click();
    await answerText("Note on the image");
    const lengthRow = $('.work-panel .mark[data-tool="Length"]');
    $$("button", lengthRow).find((b) => b.textContent === "Note").click();
    await answerText("Note on the line");
    await until(() => $$(".work-panel .note-text").length === 2, "the two notes");

    // Two views; the series list put away.
    key("2", { shiftKey: true });
    await viewportsShown(2, "two viewports");
    $$(".toolbar button").find((b) => b.textContent === "Series").click();
    const workspace = await saved((w) => w.annotations.length === 7 && w.keyImages.length === 1 && w.notes.length === 2 &&
        w.navigation.split && !w.navigation.sidebar && w.navigation.screen === "viewer", "the work");
    out.records = workspace.annotations;
    out.navigation = workspace.navigation;
    out.notes = workspace.notes.map((n) => [n.text, Boolean(n.annotationId)]);
    out.keyImages = workspace.keyImages.map((k) => k.name);
    out.values = marksShown();
    out.overlays = $$(".viewport").map((p) => overlay(p, "top-left"));
    out.svgMarks = $$("svg [data-annotation-uid]", $$(".viewport")[0]).map((n) => n.dataset.annotationUid).filter((v, i, a) => a.indexOf(v) === i).length;
    return out;
  }

  // How far the text of each point mark lies from its point (0 where it covers it), in
  // CSS pixels, once the pane has come to rest; and the pane's width.
  async function labelGaps(pane) {
    await settledBoxes($$(".viewport").length);
    await painted();
    await sleep(300);
    const { annotations } = await window.lumivane.invoke("workspace_load", {});
    const viewport = window.lumivane.viewportOf($(".viewport-element", pane));
    const element = $(".viewport-element", pane).getBoundingClientRect();
    const gaps = { width: element.width };
    for (const tool of ["Probe", "NumberedPoint"]) {
      const mark = annotations.find((a) => a.tool === tool);
      const [x, y] = viewport.worldToCanvas(mark.points[0]);
      const [px, py] = [element.left + x, element.top + y];
      const text = $(`svg g[data-annotation-uid="${CSS.escape(mark.id)}"] > text`, pane).getBoundingClientRect();
      gaps[tool] = Math.hypot(Math.max(text.left - px, 0, px - text.right), Math.max(text.top - py, 0, py - text.bottom));
    }
    return gaps;
  }

  // A probe and a numbered point on the MR, in a pane narrower than the probe's text
  // (where Cornerstone clamps the text into the pane), then in a wide one.
  async function pointLabels() {
    await until(() => document.body.dataset.workspace === "ready", "the saved work");
    const { mr } = layoutSeries(await window.lumivane.invoke("list_studies", {}));
    const pane = (await openSeriesById(mr.id)) && $$(".viewport")[0];
    document.body.style.width = "330px";
    await settledBoxes(1);
    const at = (col, row) => pixelPoint(pane, 64, col, row);
    await drawWith("Probe", 1, () => click(pane, at(32, 32)));
    await drawWith("Point", 2, () => click(pane, at(48, 20)));
    $$(".toolbar button").find((b) => b.textContent === "Window").click();
    const out = { gaps: [await labelGaps(pane)] };
    await shot("narrow");
    document.body.style.width = "";
    out.gaps.push(await labelGaps(pane));
    return out;
  }

  // The program again on the same work: the same screen, marks, values and notes.
  async function seeWork(expectSplit) {
    const out = {};
    await until(() => document.body.dataset.workspace === "ready", "the saved work");
    await sleep(1000);
    if ($("dialog[open]")) await acceptNotice(out);
    out.screen = document.body.dataset.shown;
    out.viewports = $$(".viewport").length;
    out.sidebarHidden = $("#viewer-screen .side-panel").hidden;
    const studies = await window.lumivane.invoke("list_studies", {});
    const series = ctSmall(studies);
    if (!expectSplit) await openSeriesById(series.id);
    const pane = $$(".viewport")[0];
    await waitForImage(pane);
    await until(() => markRows().length === 7 && $$(".work-panel .mark-value").every((v) => v.dataset !== undefined), "the marks");
    // Each mark's image shown: the values are Cornerstone's own.
    await painted();
    await until(() => marksShown().every(([tool, , value]) => !["Length", "Angle", "EllipticalROI", "Probe"].includes(tool) || value), "the values");
    await until(() => marksShown().find(([tool]) => tool === "EllipticalROI")[2].includes("mean"), "the ellipse's statistics");
    out.values = marksShown();
    out.overlays = $$(".viewport").map((p) => overlay(p, "top-left"));
    out.notes = $$(".work-panel .note-text").map((n) => n.textContent);
    out.keyImages = $$(".work-panel .key-image").map((k) => k.textContent);
    out.svgMarks = $$("svg [data-annotation-uid]", pane).map((n) => n.dataset.annotationUid).filter((v, i, a) => a.indexOf(v) === i).length;
    return out;
  }

  async function marksAgain() {
    const out = await seeWork(true);
    // The series list back, and a backup of the whole workspace.
    $$(".toolbar button").find((b) => b.textContent === "Series").click();
    await until(() => !$("#viewer-screen .side-panel").hidden, "the series list");
    await painted();
    await sleep(500);  // the panes fit their pictures to the narrower room; for the picture
    report({ answer: "save", path: LUMIVANE_TEST.folders[0] });
    out.backup = await window.lumivane.invoke("workspace_backup", { studies: null });
    return out;
  }

  async function restore() {
    const out = {};
    await acceptNotice(out);
    report({ answer: "open", paths: [LUMIVANE_TEST.folders[0]] });
    out.restored = await window.lumivane.invoke("workspace_restore", {});
    return out;
  }

  const restored = () => seeWork(false);

  // Marks on the planes of a volume: one on the axial plane is kept on the acquired
  // image it lies in; one on the coronal plane, which cuts across them, is refused.
  async function volumeMarks() {
    const out = {};
    await acceptNotice(out);
    await importFolders();
    const { series } = await openPhantom();
    key("m");
    await viewportsShown(3, "the three planes");
    await painted();
    const toasts = [];
    new MutationObserver((changes) => changes.forEach((c) => c.addedNodes.forEach((n) => toasts.push(n.textContent)))).observe($("#toasts"), { childList: true });
    const [axial, coronal] = $$(".viewport");
    toolButton("Length").click();
    await drag(axial, pixelPoint(axial, 128, 20, 20), pixelPoint(axial, 128, 100, 20));
    const saved1 = await saved((w) => w.annotations.length === 1, "the axial mark");
    // The image whose plane holds the mark's ends (the phantom's slices are axial).
    const ends = saved1.annotations[0].points;
    out.target = saved1.annotations[0].target.instanceUID;
    out.expected = series.instances.filter((i) => ends.every((p) => Math.abs(p[2] - i.position[2]) < 0.01)).map((i) => i.sopUID);
    await drag(coronal, pixelPoint(coronal, 128, 20, 60), pixelPoint(coronal, 128, 100, 60));
    out.toast = await until(() => toasts.find((t) => t.startsWith("Marks are kept")), "the refusal");
    out.kept = (await window.lumivane.invoke("workspace_load", {})).annotations.length;
    return out;
  }

  // ---- each study's layout, kept apart from the others' ----

  const layoutShown = () => ({
    viewports: $$(".viewport").length,
    sidebar: !$("#viewer-screen .side-panel").hidden,
    marks: !$(".work-panel").hidden,
    modalities: $$(".viewport").map((p) => overlay(p, "top-left").split("\n")[1].split(" · ")[0]),
  });

  // Opens a series from the library and waits for what the viewer comes to show.
  async function openAndSettle(id) {
    await openSeriesById(id);
    await until(() => $$(".viewport").every((p) => imageIndex(p) && !p.classList.contains("loading")), "the viewports");
    await sleep(1000);
    await until(() => $$(".viewport").every((p) => imageIndex(p) && !p.classList.contains("loading")), "the viewports again");
    return layoutShown();
  }

  const layoutSeries = (studies) => ({ ct: ctSmall(studies), mr: studies.flatMap((s) => s.series).find((s) => s.modality === "MR") });

  // The CT in two viewports without the series list; the MR in one, without the marks;
  // then the CT again.
  async function layouts() {
    const out = {};
    await acceptNotice(out);
    await importFolders();
    const studies = await window.lumivane.invoke("list_studies", {});
    const { ct, mr } = layoutSeries(studies);
    await openAndSettle(ct.id);
    key("2", { shiftKey: true });
    await viewportsShown(2, "two viewports");
    toolbarButton("Series").click();
    const [ctId, mrId] = [ct, mr].map((series) => studies.find((s) => s.series.some((r) => r.id === series.id)).id);
    await saved((w) => w.studyViews[ctId]?.split && !w.studyViews[ctId].sidebar, "the CT's layout");
    out.mrFirst = await openAndSettle(mr.id);
    key("1", { shiftKey: true });
    await until(() => $$(".viewport").length === 1, "one viewport");
    toolbarButton("Series").click();
    toolbarButton("Marks").click();
    await saved((w) => w.studyViews[mrId] && !w.studyViews[mrId].split && w.studyViews[mrId].sidebar && !w.studyViews[mrId].inspector, "the MR's layout");
    out.ctAgain = await openAndSettle(ct.id);
    await saved((w) => w.navigation.split && w.navigation.screen === "viewer", "the last layout");
    return out;
  }

  // The program again: the last layout, then each study's own.
  async function layoutsAgain() {
    const out = {};
    await until(() => document.body.dataset.workspace === "ready", "the saved work");
    await until(() => $$(".viewport").length > 0 && $$(".viewport").every((p) => imageIndex(p) && !p.classList.contains("loading")), "the last view");
    out.atStart = layoutShown();
    const { ct, mr } = layoutSeries(await window.lumivane.invoke("list_studies", {}));
    out.mr = await openAndSettle(mr.id);
    out.ct = await openAndSettle(ct.id);
    return out;
  }

  // ---- reading as a new user: a CT of 120 images and an MR ----

  // Gives `probe`'s true value, or null once `ms` have passed (for what must happen soon).
  const soon = (probe, ms = 5000) => until(probe, "", ms).catch(() => null);

  // The image pixel (column, row) that world point `p` lies on, by the image's geometry.
  function pixelOf(instance, p) {
    const o = instance.orientation, d = p.map((v, i) => v - instance.position[i]);
    const along = (k) => d[0] * o[k] + d[1] * o[k + 1] + d[2] * o[k + 2];
    return [Math.round(along(0) / instance.spacing[1]), Math.round(along(3) / instance.spacing[0])];
  }

  const markValue = (id) => $(`.work-panel .mark[data-mark="${CSS.escape(id)}"] .mark-value`)?.textContent ?? null;
  const markText = (pane, id) => $(`svg g[data-annotation-uid="${CSS.escape(id)}"] text`, pane)?.textContent ?? null;

  // The newest stored mark of `tool` once `count` of them are stored.
  async function storedMark(tool, count) {
    const workspace = await saved((w) => w.annotations.filter((a) => a.tool === tool).length === count, count + " " + tool);
    return workspace.annotations.filter((a) => a.tool === tool).at(-1);
  }

  // A probe on pixel (col, row) of the image shown: its value on the image and in the
  // marks panel, and the back end's value of the pixel the stored mark lies on.
  async function probeAt(pane, series, col, row, count) {
    const cols = series.instances[imageIndex(pane).index].columns;
    await drawWith("Probe", markRows().length + 1, () => click(pane, pixelPoint(pane, cols, col, row)));
    toolbarButton("Window").click();
    const mark = await storedMark("Probe", count);
    const instance = series.instances.find((i) => i.sopUID === mark.target.instanceUID);
    const [x, y] = pixelOf(instance, mark.points[0]);
    const frame = await backEndFrame(instance.sopUID);
    const panel = await soon(() => markValue(mark.id));
    return { modality: series.modality, index: imageIndex(pane).index, pixel: [x, y], value: frame.at(x, y), panel, image: markText(pane, mark.id) };
  }

  async function readingProbe() {
    const out = {};
    await acceptNotice(out);
    await importFolders();
    const { pane, series, studies } = await openPhantom();
    out.probes = [await probeAt(pane, series, 96, 96, 1)];
    await shot("ct");
    const mr = studies.flatMap((s) => s.series).find((s) => s.modality === "MR");
    out.probes.push(await probeAt(await openSeriesById(mr.id), mr, 40, 24, 2));
    return out;
  }



  // The viewer left for the library and shown again, three times: the picture and a
  // line's text back at once, beside the line, without a scroll.
  async function readingBack() {
    const out = { returns: [] };
    const { pane, series } = await openPhantom();
    const at = (col, row) => pixelPoint(pane, 128, col, row);
    await drawWith("Length", markRows().length + 1, () => drag(pane, at(20, 100), at(100, 100)));
    toolbarButton("Window").click();
    const line = await storedMark("Length", 1);
    for (let i = 0; i < 3; ++i) {
      document.querySelector('[data-screen="library"]').click();
      await until(() => $("#viewer-screen").hidden, "the library");
      await sleep(1500);
      document.querySelector('[data-screen="viewer"]').click();
      await painted();
      await painted();
      await sleep(500);
      const viewport = window.lumivane.viewportOf($(".viewport-element", pane));
      const [px, py] = viewport.worldToCanvas(line.points[1]);
      const element = $(".viewport-element", pane).getBoundingClientRect();
      const text = $(`svg g[data-annotation-uid="${CSS.escape(line.id)}"] text`, pane)?.getBoundingClientRect();
      const gap = text ? Math.hypot(Math.max(text.left - element.left - px, 0, element.left + px - text.right),
          Math.max(text.top - element.top - py, 0, element.top + py - text.bottom)) : null;
      out.returns.push({ ...(await checkAgainstFrame(pane, series, shownWindow(pane))), textGap: gap });
      if (i === 0) await shot("back");
    }
    return out;
  }

  // A window preset picked from its list: the keys go to the viewer after it, and the
  // list names the preset while the window is that preset's.
  async function readingPreset() {
    const out = {};
    const { pane } = await openPhantom();
    const list = $('select[aria-label="Window preset"]');
    const label = () => list.selectedOptions[0]?.textContent;
    // A pick from the list leaves the focus where the click put it, on the list.
    list.focus();
    list.value = "2";
    list.dispatchEvent(new Event("change", { bubbles: true }));
    await until(() => shownWindow(pane)?.width === 1500, "the lung window");
    await painted();
    out.afterPick = { focused: document.activeElement === list, label: label() };
    await shot("picked");
    // A key goes to whatever has the keyboard's focus.
    const press = (name) => (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true }));
    const before = imageIndex(pane).index;
    press("ArrowDown");
    out.scrolled = Boolean(await soon(() => imageIndex(pane).index === before + 1, 3000));
    const zoom = window.lumivane.viewportOf($(".viewport-element", pane)).getZoom();
    press("+");
    out.zoomed = Boolean(await soon(() => window.lumivane.viewportOf($(".viewport-element", pane)).getZoom() > zoom * 1.2, 3000));
    out.window = shownWindow(pane);
    const element = $(".viewport-element", pane).getBoundingClientRect();
    const centre = { x: element.left + element.width / 2, y: element.top + element.height / 2 };
    await drag(pane, centre, { x: centre.x + 60, y: centre.y + 30 });
    await until(() => shownWindow(pane)?.width !== 1500, "the dragged window");
    await painted();
    out.afterDrag = label();
    press("3");
    await soon(() => shownWindow(pane)?.width === 1800, 3000);
    await painted();
    out.afterKey = label();
    return out;
  }

  // The place in its series of the image a saved view shows.
  const locateIndex = (series, view) => view && series.instances.findIndex((i) => i.sopUID === view.target.instanceUID);

  // A series opened from the library, the viewer showing another: what the pane shows
  // frame by frame from the click on, and a scroll as soon as the picture is there.
  async function readingOpen() {
    const out = {};
    await until(() => document.body.dataset.workspace === "ready", "the saved work");
    const studies = await window.lumivane.invoke("list_studies", {});
    const all = studies.flatMap((s) => s.series);
    const mr = all.find((s) => s.modality === "MR"), phantom = all.find((s) => s.description === "Quadrant phantom");
    out.savedIndex = locateIndex(phantom, (await window.lumivane.invoke("workspace_load", {})).seriesViews[phantom.id]);
    await openSeriesById(mr.id);
    await sleep(1000);
    out.before = { name: overlay($(".viewport.active"), "top-left"), image: overlay($(".viewport.active"), "bottom-left") };
    document.querySelector('[data-screen="library"]').click();
    const figure = await until(() => $(`#studies figure[data-series="${CSS.escape(phantom.id)}"]`), "the phantom in the library");
    const frames = [];
    let sampling = true, scrolled = null;
    const sample = () => {
      const pane = $(".viewport.active");
      const canvas = pane && $("canvas", pane);
      if (pane) {
        const greys = canvas && canvas.width > 0 && canvas.clientWidth > 0 ? shownQuadrants(pane) : null;
        const shown = { t: Math.round(performance.now()), loading: pane.classList.contains("loading"), name: overlay(pane, "top-left"), image: overlay(pane, "bottom-left"), greys };
        frames.push(shown);
        // The user scrolls as soon as the phantom's picture is there.
        if (!scrolled && greys && !shown.loading && shown.name.includes("Quadrant phantom") && Math.max(...greys) > 10) {
          scrolled = imageIndex(pane);
          $(".viewport-element", pane).dispatchEvent(new WheelEvent("wheel", { deltaY: 100, bubbles: true, cancelable: true }));
        }
      }
      if (sampling) requestAnimationFrame(sample);
    };
    requestAnimationFrame(sample);
    figure.click();
    const pane = await openedSeries(phantom.id);
    await sleep(2500);
    sampling = false;
    out.frames = frames;
    out.scrolledFrom = scrolled;
    out.settled = imageIndex(pane);
    return out;
  }

  // An ellipse drawn flat, then one in the bottom-right quadrant and its statistics with
  // its image shown and with the next one shown; the program again shows them too.
  async function readingEllipse() {
    const out = {};
    const { pane, series } = await openPhantom();
    const at = (col, row) => pixelPoint(pane, 128, col, row);
    const rows = markRows().length;
    const drawn = () => new Set($$("svg [data-annotation-uid]", pane).map((n) => n.dataset.annotationUid)).size;
    const before = drawn();
    toolButton("Ellipse").click();
    await drag(pane, at(80, 110), at(100, 110));
    await sleep(1000);
    out.flat = { rows: markRows().length - rows, drawn: drawn() - before,
      stored: (await window.lumivane.invoke("workspace_load", {})).annotations.filter((a) => a.tool === "EllipticalROI").length };
    await drawWith("Ellipse", markRows().length + 1, () => drag(pane, at(96, 80), at(104, 86)));
    toolbarButton("Window").click();
    const mark = await storedMark("EllipticalROI", out.flat.stored + 1);
    const instance = series.instances.find((i) => i.sopUID === mark.target.instanceUID);
    const [x, y] = pixelOf(instance, mark.points.reduce((a, p) => a.map((v, i) => v + p[i] / 4), [0, 0, 0]));
    out.value = (await backEndFrame(instance.sopUID)).at(x, y);
    out.shown = await soon(() => markValue(mark.id)?.includes("mean") && markValue(mark.id)) ?? markValue(mark.id);
    const index = imageIndex(pane).index;
    key("ArrowDown");
    await waitForImage(pane, index + 1);
    await sleep(500);
    out.elsewhere = markValue(mark.id);
    out.index = index;
    return out;
  }

  // The program again, the phantom on the image after the ellipse's.
  async function readingEllipseAgain() {
    await until(() => document.body.dataset.workspace === "ready", "the saved work");
    const pane = await until(() => $(".viewport.active"), "the viewer");
    await waitForImage(pane);
    const { annotations } = await window.lumivane.invoke("workspace_load", {});
    const mark = annotations.filter((a) => a.tool === "EllipticalROI").at(-1);
    await until(() => markValue(mark.id), "the ellipse's row");
    return { index: imageIndex(pane).index, shown: await soon(() => markValue(mark.id)?.includes("mean") && markValue(mark.id)) ?? markValue(mark.id) };
  }

  // The three planes: one pane given the whole viewer by a double click and back, and by
  // its key; every picture whole and fitted after each change.
  async function readingPlanes() {
    const out = { steps: [] };
    await openPhantom();
    key("m");
    const shown = () => $$(".viewport").filter((p) => p.getBoundingClientRect().width > 0);
    // The pictures of the panes shown once `count` are and their fits have come to rest.
    const settledShown = (count) => {
      let last = "";
      return soon(async () => {
        await painted();
        if (shown().length !== count || !viewportsReady(3)) return null;
        const boxes = pictureBoxes().filter((b) => b.width > 0);
        const key = JSON.stringify(boxes);
        const rest = key === last && boxes.every((b) => b.drawnAtSize);
        last = key;
        return rest ? boxes : null;
      }, 10000);
    };
    const step = async (name, count) => {
      const boxes = await settledShown(count);
      const grid = $(".viewport-grid").getBoundingClientRect();
      out.steps.push({ step: name, shown: shown().length, boxes: boxes ?? pictureBoxes().filter((b) => b.width > 0),
        panes: shown().map((p) => { const r = p.getBoundingClientRect(); return { width: r.width, height: r.height, plane: overlay(p, "top-right") }; }),
        grid: { width: grid.width, height: grid.height } });
    };
    await step("three planes", 3);
    const doubleClick = (pane) => {
      const r = $(".viewport-element", pane).getBoundingClientRect();
      const p = { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      for (let i = 0; i < 2; ++i) {
        mouseAt("mousedown", $(".viewport-element", pane), p, 1);
        mouseAt("mouseup", $(".viewport-element", pane), p, 0);
        mouseAt("click", $(".viewport-element", pane), p, 0);
      }
      $(".viewport-element", pane).dispatchEvent(new MouseEvent("dblclick", { clientX: p.x, clientY: p.y, button: 0, detail: 2, bubbles: true, cancelable: true, view: window }));
    };
    doubleClick($$(".viewport")[1]);
    await step("coronal enlarged", 1);
    await shot("enlarged");
    doubleClick($$(".viewport")[1]);
    await step("three again", 3);
    $$(".viewport")[0].dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    key(WHOLE_VIEWER_KEY);
    await step("axial by its key", 1);
    toolbarButton("Series").click();
    await step("axial, series list toggled", 1);
    key(WHOLE_VIEWER_KEY);
    await step("three by the key", 3);
    toolbarButton("Series").click();
    await step("three, series list toggled", 3);
    out.keyShown = $$(".toolbar [title]").some((b) => b.title.includes("(" + WHOLE_VIEWER_KEY.toUpperCase() + ")"));
    return out;
  }
  const WHOLE_VIEWER_KEY = "f";
  const acts = { layouts, layoutsAgain, pointLabels, panelsAtSizes, library, viewer, views, planes, settings, manage, marks, marksAgain, restore, restored, volumeMarks,
    files, restoreBackup, openShared, exportImage, reportPanel, reportAgain, reportDraft,
    readingProbe, readingBack, readingPreset, readingOpen, readingEllipse, readingEllipseAgain, readingPlanes };
  acts[LUMIVANE_TEST.act]().then(
      (out) => report({ done: out }),
      (error) => report({ done: { error: String(error) + " " + (error && error.stack) } }));
})();
