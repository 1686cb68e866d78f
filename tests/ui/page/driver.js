// The driver of the page's acts, run in the app's page in a test start. run_act (in
// page_end_to_end.py) puts `LUMIVANE_TEST` (the act to play and the folders it is given)
// in front of it, then each feature's acts (acts/*.js, each adding its own to `acts`),
// then the call that plays the act. The acts drive the page as a user does, by its
// controls, drops and keys, and check what the viewports show against the back end's
// own `/frame` values; the driver reports through the test channel.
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

const toolbarButton = (text) => $$("button").find((b) => b.textContent === text && !b.closest("dialog"));
const dialogButton = (text) => $$("dialog[open] button").find((b) => b.textContent === text);
const openDialog = (title) => until(() => $$("dialog[open]").find((d) => $("h2", d).textContent === title), "the dialog " + title);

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

function ctSmall(studies) {
  return studies.flatMap((s) => s.series).find((s) => s.modality === "CT" && s.instances.length === 1 && Math.abs(s.instances[0].spacing[0] - 0.661468) < 1e-6);
}

async function openSeriesById(id) {
  document.querySelector('[data-screen="library"]').click();
  const figure = await until(() => $(`#studies figure[data-series="${CSS.escape(id)}"]`), "the series in the library");
  figure.click();
  return openedSeries(id);
}

// A series comes back in the mode it was left in: an act that ends in MPR goes back to
// the stack, kept so, for the acts after it that open its series.
async function leaveInStack() {
  key("s");
  await viewportsShown(1, "the stack");
  await saved((w) => !Object.keys(w.seriesViews).some((k) => k.startsWith("mpr:")), "every series kept in the stack");
}

async function saved(probe, what) {
  for (let waited = 0; waited < 90000; waited += 200) {
    const workspace = await window.lumivane.invoke("workspace_load", {});
    if (probe(workspace)) return workspace;
    await sleep(200);
  }
  throw new Error("waited in vain for the workspace to hold " + what);
}



// Real input: the test's driver moves the pointer, presses its buttons and the keys on
// the display (x_input.py), as a person's hand does; the page asks for it and waits
// until the last of it has arrived. A screen point is a page point moved by the window's
// place, which the first real move tells.
const arrived = { keyup: 0, pointerup: 0, mousemove: 0 };
let windowAt = null;
for (const type of Object.keys(arrived)) {
  window.addEventListener(type, (event) => {
    if (!event.isTrusted || event.key === "Shift") return;
    arrived[type] += 1;
    if (type === "mousemove") windowAt = { x: event.screenX - event.clientX, y: event.screenY - event.clientY };
  }, true);
}

// `done` tells when input that the page never sees (keys in a list's pop-up) has acted.
async function realInput(steps, done) {
  const before = { ...arrived };
  const keys = steps.reduce((n, s) => n + (s[0] === "key" || s[0] === "chord" ? 1 : s[0] === "type" ? s[1].length : 0), 0);
  const ups = steps.filter((s) => s[0] === "up").length;
  report({ log: "input " + JSON.stringify(steps) });
  await until(done ?? (() => (keys === 0 || arrived.keyup - before.keyup >= keys) && (ups === 0 || arrived.pointerup - before.pointerup >= ups)
      && (keys + ups > 0 || arrived.mousemove > before.mousemove)), "the real input " + JSON.stringify(steps), 30000);
  await painted();
}

// A real choice from `list` by its pop-up: a click opens it, the keys move to the
// option `moves` away and take it.
async function realChoice(list, moves) {
  const before = list.value;
  // The pop-up opens on the press and takes the release: the page sees no more of it.
  const at = await screenPoint(centreOf(list));
  await realInput([["move", ...at], ["wait", 50], ["down", 1], ["wait", 30], ["up", 1], ["wait", 700]], () => true);
  const name = moves < 0 ? "Up" : "Down";
  await realInput([...Array.from({ length: Math.abs(moves) }, () => ["key", name]), ["key", "Return"]], () => list.value !== before);
}

async function screenPoint(p) {
  if (!windowAt) await realInput([["move", 20, 20], ["move", 24, 24]]);
  return [p.x + windowAt.x, p.y + windowAt.y];
}

// A real press at `from`, a drag through `steps` moves to `to` and a release there.
async function realDrag(from, to, steps = 8) {
  const a = await screenPoint(from), b = await screenPoint(to);
  const moves = Array.from({ length: steps }, (_, i) => ["move", a[0] + ((b[0] - a[0]) * (i + 1)) / steps, a[1] + ((b[1] - a[1]) * (i + 1)) / steps]);
  await realInput([["move", ...a], ["wait", 50], ["down", 1], ["wait", 50], ...moves.flatMap((m) => [m, ["wait", 20]]), ["up", 1]]);
}

async function realClick(p) {
  const at = await screenPoint(p);
  await realInput([["move", ...at], ["wait", 50], ["down", 1], ["wait", 30], ["up", 1]]);
}

// Keys by their X names ("Home", "Down", "BackSpace", "h"), and text typed.
const realKeys = (...names) => realInput(names.map((name) => ["key", name]));
const realType = (text) => realInput([["type", text]]);

// The centre of element `node` in page coordinates.
function centreOf(node) {
  const r = node.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}

// The user drops the test's folders on the library and waits for the summary.
async function importFolders(folders = LUMIVANE_TEST.folders) {
  const transfer = new DataTransfer();
  transfer.setData("text/uri-list", folders.map((f) => "file://" + encodeURI(f)).join("\r\n"));
  $("#library-screen").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  await until(() => !$(".import-summary").hidden, "the import summary");
}

// The acts by name; each feature's acts file adds its own.
const acts = {};

// Plays act `name` and reports what it found, or its failure.
function play(name) {
  acts[name]().then(
      (out) => report({ done: out }),
      (error) => report({ done: { error: String(error) + " " + (error && error.stack) } }));
}
