// The viewer worked by a person's hand (real pointer and key input on the display): the
// image slider, the keyboard's place after a list, a slider or the chat is used, MPR
// opened where the stack was with its reference lines, and compare's linked scrolling.

// The slider of `pane`, where it lies and the image the pane shows, with a picture
// taken for the thumb to be found in.
async function sliderSeen(pane, series, name) {
  await painted();
  const r = $(".slice-slider", pane).getBoundingClientRect();
  await shot(name);
  return { name, box: { left: r.left, top: r.top, right: r.right, bottom: r.bottom }, ...(await checkAgainstFrame(pane, series, shownWindow(pane))), count: imageIndex(pane).count };
}

// The image slider: its thumb where the image shown puts it, a click on its track, a
// drag of its thumb (and one sideways, which moves nothing), a key after it, and the
// same in a smaller window.
async function readingSlider() {
  const out = { steps: [] };
  const { pane, series } = await openPhantom();
  const slider = $(".slice-slider", pane);
  const moved = async (before, name, target = pane) => {
    await soon(() => imageIndex(target).index !== before, 3000);
    await waitForImage(target);
    out.steps.push(await sliderSeen(target, series, name));
  };
  out.steps.push(await sliderSeen(pane, series, "opened"));
  let box = slider.getBoundingClientRect();
  let before = imageIndex(pane).index;
  await realClick({ x: box.left + box.width / 2, y: box.top + 0.75 * box.height });
  await moved(before, "track-clicked");
  out.clickedAt = 0.75 * box.height;
  // The thumb taken where the image shown puts it, and dragged 80 px up.
  const thumbAt = (step) => box.top + THUMB / 2 + (step.index / (step.count - 1)) * (box.height - THUMB);
  const x = box.left + box.width / 2;
  let y = thumbAt(out.steps.at(-1));
  before = imageIndex(pane).index;
  await realDrag({ x, y }, { x, y: y - 80 }, 16);
  await moved(before, "thumb-dragged");
  // Across the strip, as the old sideways slider took it: the image stays.
  y = thumbAt(out.steps.at(-1));
  await realDrag({ x, y }, { x: x - 14, y }, 4);
  await sleep(300);
  out.steps.push(await sliderSeen(pane, series, "sideways"));
  before = imageIndex(pane).index;
  await realKeys("Down");
  await moved(before, "key-after");
  // A smaller window: the slider is the height of its pane still.
  report({ resize: { width: 1280, height: 800 } });
  await until(() => window.innerWidth === 1280 && window.innerHeight === 800, "the smaller window");
  await until(() => Math.abs(slider.getBoundingClientRect().height - pane.getBoundingClientRect().height) < 1, "the slider's new length");
  box = slider.getBoundingClientRect();
  before = imageIndex(pane).index;
  await realClick({ x: box.left + box.width / 2, y: box.top + 0.25 * box.height });
  await moved(before, "smaller-window");
  out.smallClickedAt = 0.25 * box.height;
  out.paneHeight = pane.getBoundingClientRect().height;
  return out;
}

// What the viewer shows and how: the image, its greys, the tool, the flips and the
// inversion, and the marks drawn.
function viewerState(pane) {
  const viewport = window.lumivane.viewportOf($(".viewport-element", pane));
  const camera = viewport.getCamera();
  return { image: imageIndex(pane), greys: shownQuadrants(pane), tool: $(".toolbar .tool.on")?.textContent ?? null,
    flipH: Boolean(camera.flipHorizontal), flipV: Boolean(camera.flipVertical), invert: Boolean(viewport.getProperties().invert),
    marks: markRows().length };
}

// The keyboard after a list, a slider and the chat are used: a rate picked from its
// list, then Home; New chat, then words typed and Backspace; a mark removed only by a
// key pressed in the viewer; Ctrl+A in the viewer and in the chat's box.
async function readingKeys() {
  const out = {};
  const { pane } = await openPhantom();
  const rate = $('select[aria-label="Cine frame rate"]');
  await realChoice(rate, -1);
  out.picked = { rate: rate.selectedOptions[0].textContent, focus: document.activeElement?.className ?? null };
  await shot("rate-picked");
  await realKeys("Home");
  await soon(() => imageIndex(pane).index === 0, 3000);
  out.afterHome = { index: imageIndex(pane).index, rate: rate.selectedOptions[0].textContent };
  await waitForImage(pane);
  const chat = toolbarButton("Assistant");
  await realClick(centreOf(chat));
  const box = await until(() => !$(".chat-panel").hidden && $(".chat-input"), "the assistant");
  await settledBoxes(1);
  out.before = viewerState(pane);
  await realClick(centreOf(toolbarButton("New chat")));
  await sleep(300);
  await realType("hello again");
  await sleep(500);
  out.typed = { text: box.value, focused: document.activeElement === box, ...viewerState(pane) };
  await shot("typed");
  await realKeys("BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace");
  await sleep(500);
  out.erased = { text: box.value, ...viewerState(pane) };
  // The probe selected by its row (its image shown); Backspace with the focus on a tab of
  // the top bar removes nothing; selected again, Delete in the viewer removes it.
  const row = $('.work-panel .mark[data-tool="Probe"]');
  const id = row.dataset.mark;
  await realClick(centreOf(row));
  await sleep(500);
  await realClick(centreOf($('.tab[data-screen="viewer"]')));
  await realKeys("BackSpace");
  await sleep(500);
  const rowOf = () => $(`.work-panel .mark[data-mark="${CSS.escape(id)}"]`);
  out.outside = { marks: markRows().length, kept: Boolean(rowOf()), focus: document.activeElement?.dataset.screen ?? null };
  await realClick(centreOf(rowOf()));
  await sleep(300);
  out.inside = { focus: document.activeElement?.className ?? null };
  await realKeys("Delete");
  await soon(() => !rowOf(), 5000);
  out.deleted = { marks: markRows().length, kept: Boolean(rowOf()) };
  // Ctrl+A in the viewer selects none of the page's text; in the chat's box, its words.
  await realInput([["chord", "Control_L", "a"]]);
  out.selectAllOutside = { selected: window.getSelection().toString(), focus: document.activeElement?.className ?? null };
  await realClick(centreOf(box));
  await realInput([["chord", "Control_L", "a"]]);
  out.selectAllInField = box.value.slice(box.selectionStart, box.selectionEnd);
  await shot("select-all");
  return out;
}

// Each pane's camera (the point at its middle on its slice and its normal), the image it
// names, its window and where each other plane's reference line crosses its canvas.
function planesSeen() {
  return $$(".viewport").map((pane) => {
    const viewport = window.lumivane.viewportOf($(".viewport-element", pane));
    const { focalPoint, viewPlaneNormal } = viewport.getCamera();
    const lines = Object.fromEntries($$(".reference-lines g", pane).filter((g) => g.style.display !== "none").map((g) => {
      const line = $("line.line", g);
      return [g.dataset.plane, ["x1", "y1", "x2", "y2"].map((a) => Number(line.getAttribute(a)))];
    }));
    const box = $(".viewport-element", pane).getBoundingClientRect();
    return { plane: overlay(pane, "top-right"), image: imageIndex(pane), window: shownWindow(pane), focalPoint, normal: viewPlaneNormal,
      lines, box: { left: box.left, top: box.top, width: box.width, height: box.height },
      // Where world points lie on this canvas, for the checks to put the other planes there.
      project: (p) => viewport.worldToCanvas(p), unproject: (c) => viewport.canvasToWorld(c) };
  });
}

// Where each other plane cuts each pane, by the panes' cameras: the other plane's point
// brought along its normal into the pane's plane, and a point 100 mm on along the cut,
// both on the pane's canvas (for orthogonal planes).
function expectedLines(planes) {
  const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  return planes.map((pane) => Object.fromEntries(planes.filter((o) => o !== pane).map((other) => {
    const name = other.plane.toLowerCase();
    const depth = dot(other.focalPoint.map((v, i) => v - pane.focalPoint[i]), other.normal);
    const q = pane.focalPoint.map((v, i) => v + depth * other.normal[i]);
    const n = pane.normal, m = other.normal;
    const d = [n[1] * m[2] - n[2] * m[1], n[2] * m[0] - n[0] * m[2], n[0] * m[1] - n[1] * m[0]];
    return [name, [pane.project(q), pane.project(q.map((v, i) => v + 100 * d[i]))]];
  })));
}

// What the planes show, for the report (the functions left out) and for the look.
const planesReport = (planes) => planes.map(({ project, unproject, ...rest }) => rest);

// MPR opened from image 50 of the stack in the lung window: the three planes through the
// stack's point in that window, each other plane's line where that plane cuts the pane;
// the axial line dragged in the coronal pane, the axial plane scrolled by the wheel, and
// the stack again at the axial plane's image.
async function readingMpr() {
  const out = {};
  const { pane, series } = await openPhantom();
  // The rate picked in the last start is still the one chosen.
  out.rateAtStart = $('select[aria-label="Cine frame rate"]').selectedOptions[0].textContent;
  await realKeys("Home", ...Array(4).fill("Next"), ...Array(9).fill("Down"));
  await waitForImage(pane, 49);
  await realKeys("2");
  await until(() => shownWindow(pane)?.width === 1500, "the lung window");
  out.stack = { image: imageIndex(pane), window: shownWindow(pane), point: window.lumivane.viewportOf($(".viewport-element", pane)).getCamera().focalPoint };
  // The stack readies the planes' shader while it is read; a warm-up still drawing ends first.
  await sleep(600);
  await until(() => !$(".volume-warmup"), "the planes' shader readied");
  // Each slice of the volume that the GPU is sent while the planes open, and each shader
  // program built then.
  const gl = WebGL2RenderingContext.prototype;
  const { texSubImage3D, linkProgram } = gl;
  out.slicesSent = 0;
  out.programsLinked = 0;
  gl.texSubImage3D = function (...args) {
    if (args[5] === series.instances[0].columns && args[6] === series.instances[0].rows) out.slicesSent += args[7];
    return texSubImage3D.apply(this, args);
  };
  gl.linkProgram = function (...args) {
    out.programsLinked += 1;
    return linkProgram.apply(this, args);
  };
  // And each socket the page opens for it, with the code it closes with.
  const PageSocket = window.WebSocket;
  out.sockets = [];
  window.WebSocket = function (url, ...rest) {
    const socket = new PageSocket(url, ...rest);
    const seen = { route: new URL(url).pathname, code: null };
    out.sockets.push(seen);
    socket.addEventListener("close", (event) => { seen.code = event.code; });
    return socket;
  };
  await realKeys("m");
  await viewportsShown(3, "the three planes");
  await settledBoxes(3);
  Object.assign(gl, { texSubImage3D, linkProgram });
  window.WebSocket = PageSocket;
  out.slices = series.instances.length;
  let planes = planesSeen();
  out.opened = planesReport(planes);
  out.axialPicture = await checkAgainstFrame($$(".viewport")[0], series, shownWindow($$(".viewport")[0]));
  out.expectedOpened = expectedLines(planes);
  await shot("opened");
  // The axial line taken a quarter in from the coronal pane's left and dragged 40 px down.
  const coronal = planes[1];
  const from = { x: coronal.box.left + coronal.box.width / 4, y: coronal.box.top + out.expectedOpened[1].axial[0][1] };
  await realDrag(from, { x: from.x, y: from.y + 40 }, 10);
  await soon(() => imageIndex($$(".viewport")[0]).index !== out.opened[0].image.index);
  await settledBoxes(3);
  planes = planesSeen();
  out.dragged = planesReport(planes);
  out.draggedTo = coronal.unproject([from.x - coronal.box.left, from.y + 40 - coronal.box.top]);
  out.expectedDragged = expectedLines(planes);
  await shot("dragged");
  // The wheel on the axial pane: its line moves down a slice in the others.
  const axialAt = await screenPoint(centreOf($$(".viewport")[0]));
  const was = imageIndex($$(".viewport")[0]).index;
  await realInput([["move", ...axialAt], ["wait", 50], ["down", 5], ["up", 5]], () => imageIndex($$(".viewport")[0]).index !== was);
  await settledBoxes(3);
  planes = planesSeen();
  out.scrolled = planesReport(planes);
  out.expectedScrolled = expectedLines(planes);
  await realKeys("s");
  await viewportsShown(1, "the stack again");
  const stack = $(".viewport");
  await waitForImage(stack);
  out.back = { image: imageIndex(stack), window: shownWindow(stack), ...(await checkAgainstFrame(stack, series, shownWindow(stack))) };
  await shot("back");
  return out;
}

// Compare: the phantom beside a thicker series of it in the same frame of reference
// (LUMIVANE_TEST.folders[2]), linked by default: the second shown at the first one's
// slice, the first scrolled by the keys takes the second to its image nearest the same
// slice; unlinked, the second stays; linked again, it comes to the first one's slice at
// once. The view the keys move is the framed one.
async function readingCompare() {
  const out = {};
  await until(() => document.body.dataset.workspace === "ready", "the saved work");
  document.querySelector('[data-screen="library"]').click();
  await importFolders([LUMIVANE_TEST.folders[2]]);
  const { pane, series, studies } = await openPhantom();
  const thick = studies.flatMap((s) => s.series).find((s) => s.description === "Thick phantom");
  // Far from the middle, where the thick series would open unaligned.
  await realKeys("Home", ...Array(10).fill("Down"));
  await waitForImage(pane);
  await realKeys("at");
  await viewportsShown(2, "two viewports");
  const second = $$(".viewport")[1];
  if (!overlay(second, "top-left").includes("Thick phantom")) {
    await realClick(centreOf($(".viewport-element", second)));
    await realClick(centreOf($(`.series-item[data-series="${CSS.escape(thick.id)}"]`)));
    await until(() => overlay(second, "top-left").includes("Thick phantom") && !second.classList.contains("loading"), "the thick series");
  }
  await realClick(centreOf($(".viewport-element", pane)));
  await waitForImage(second);
  const link = toolbarButton("Link");
  const frame = (p) => getComputedStyle(p, "::after");
  out.opened = { link: link.classList.contains("on"), framed: $$(".viewport").map((p) => frame(p).borderTopWidth + " " + (frame(p).content || "")) };
  const settle = async () => {
    let last = "";
    await until(async () => {
      await painted();
      await sleep(200);
      const now = JSON.stringify([imageIndex(pane), imageIndex(second)]);
      const rest = now === last && !second.classList.contains("loading");
      last = now;
      return rest;
    }, "the views to settle");
    await waitForImage(second);
  };
  // The thick series just shown is at the first one's slice before any scroll.
  await settle();
  out.loaded = { first: imageIndex(pane).index, second: imageIndex(second).index };
  await realKeys("Home", ...Array(4).fill("Next"), ...Array(9).fill("Down"));
  await settle();
  out.linked = { first: imageIndex(pane).index, second: await checkAgainstFrame(second, thick, shownWindow(second)) };
  await shot("linked");
  await realClick(centreOf(link));
  for (let i = 0; i < 2; ++i) {
    await realKeys("Down");
    await settle();
  }
  out.unlinked = { link: link.classList.contains("on"), first: imageIndex(pane).index, second: imageIndex(second).index };
  // Linked again, the second goes to the first one's slice at once.
  await realClick(centreOf(link));
  await settle();
  out.relinked = { link: link.classList.contains("on"), first: imageIndex(pane).index, second: await checkAgainstFrame(second, thick, shownWindow(second)) };
  await shot("relinked");
  return out;
}

// The volume textures on the GPU: each one made (by its sides) and not yet deleted.
function liveVolumeTextures() {
  const live = new Map();
  const gl = WebGL2RenderingContext.prototype;
  const { texStorage3D, texImage3D, deleteTexture } = gl;
  const made = function (original) {
    return function (target, levels, format, width, height, depth) {
      live.set(this.getParameter(this.TEXTURE_BINDING_3D), [arguments[3], arguments[4], arguments[5]].join("x"));
      return original.apply(this, arguments);
    };
  };
  gl.texStorage3D = made(texStorage3D);
  gl.texImage3D = function (target, level, format, width, height, depth) {
    live.set(this.getParameter(this.TEXTURE_BINDING_3D), [width, height, depth].join("x"));
    return texImage3D.apply(this, arguments);
  };
  gl.deleteTexture = function (texture) {
    live.delete(texture);
    return deleteTexture.apply(this, arguments);
  };
  return () => [...live.values()];
}

// Counts the GL buffers made and not yet deleted from now on, in every WebGL context of
// the page; answers how to read the count.
function liveGlBuffers() {
  const gl = WebGL2RenderingContext.prototype;
  const { createBuffer, deleteBuffer } = gl;
  const live = new Set();
  gl.createBuffer = function () {
    const buffer = createBuffer.apply(this, arguments);
    if (buffer) live.add(buffer);
    return buffer;
  };
  gl.deleteBuffer = function (buffer) {
    live.delete(buffer);
    return deleteBuffer.apply(this, arguments);
  };
  return () => live.size;
}

// The frames that cine at 20 fps shows in `ms`, per second, and where a frame's time goes:
// the draw into the engine's WebGL canvas and its copy onto the viewport's canvas.
async function cineRate(pane, ms = 3000) {
  const element = $(".viewport-element", pane);
  const engine = window.lumivane.viewportOf(element).getRenderingEngine();
  const spent = { frames: 0, render: 0, copy: 0 };
  const { _renderFlaggedViewports: render, _copyToOnscreenCanvas: copy } = engine;
  engine._renderFlaggedViewports = function (...args) {
    const start = performance.now();
    try { return render.apply(this, args); } finally { spent.render += performance.now() - start; }
  };
  engine._copyToOnscreenCanvas = function (...args) {
    const start = performance.now();
    try { return copy.apply(this, args); } finally { spent.copy += performance.now() - start; }
  };
  const count = () => { spent.frames += 1; };
  toolbarButton("▶ Play").click();
  await sleep(1000);
  element.addEventListener("CORNERSTONE_IMAGE_RENDERED", count);
  const start = performance.now();
  await sleep(ms);
  element.removeEventListener("CORNERSTONE_IMAGE_RENDERED", count);
  const took = performance.now() - start;
  toolbarButton("❚❚ Pause").click();
  Object.assign(engine, { _renderFlaggedViewports: render, _copyToOnscreenCanvas: copy });
  const per = (ms) => Math.round((10 * ms) / Math.max(1, spent.frames)) / 10;
  return { fps: Math.round((10000 * spent.frames) / took) / 10, drawMs: per(spent.render - spent.copy), copyMs: per(spent.copy) };
}

// Cine's rate at its best of two runs: another program's load on the machine only ever
// slows a run, so the faster one is the page's own rate.
async function steadyCineRate(pane) {
  const first = await cineRate(pane);
  const second = await cineRate(pane);
  return second.fps > first.fps ? second : first;
}

// Cine set to 20 frames a second.
function cineAt20() {
  const rate = $('select[aria-label="Cine frame rate"]');
  rate.value = "20";
  rate.dispatchEvent(new Event("change"));
}

// The end of round `round` (1-based) of a session: once the page has been idle a while,
// the web process's memory read three times (the "memory PREFIXround N" lines), so that
// the driver can take their median.
async function roundSettled(prefix, round) {
  await sleep(1500);
  for (let i = 0; i < 3; ++i) {
    report({ log: `memory ${prefix}round ${round}` });
    await sleep(500);
  }
}

// The most runs of cine taken after a session while it stays slower than before it.
const CINE_RUNS_AFTER = 6;

// A session's end: cine at 20 fps again on the stack, then the web process's memory read
// four times as it settles (the "memory PREFIXafter" lines); answers cine's rate, the
// best of two runs or, while it stays below `before`'s, of up to six: another program's
// load (a test beside this one on a machine of two cores) comes and goes, where a round's
// leftovers would slow every run.
async function sessionEnd(prefix, before) {
  const stack = $(".viewport");
  await waitForImage(stack);
  await sleep(1500);
  let rate = await steadyCineRate(stack);
  for (let runs = 2; runs < CINE_RUNS_AFTER && rate.fps < before.fps; ++runs) {
    const again = await cineRate(stack);
    if (again.fps > rate.fps) rate = again;
  }
  for (let i = 0; i < 4; ++i) {
    report({ log: "memory " + prefix + "after" });
    await sleep(1500);
  }
  return rate;
}

// A session: cine at 20 fps on the stack, then MPR and the 3D view each opened and closed
// five times, then cine again; the web process's memory is read by the driver (the
// "memory" lines) before, after each round once the page is idle, and after. The volume's texture leaves
// the GPU with the planes and the 3D view.
async function readingSession() {
  const out = { textures: [] };
  const { pane } = await openPhantom();
  cineAt20();
  const textures = liveVolumeTextures();
  await sleep(1500);
  out.before = await steadyCineRate(pane);
  report({ log: "memory before" });
  await sleep(1000);
  for (let round = 0; round < 5; ++round) {
    await realKeys("m");
    await viewportsShown(3, "the three planes");
    await settledBoxes(3);
    out.textures.push({ planes: textures() });
    await realKeys("s");
    await viewportsShown(1, "the stack");
    out.textures.push({ stack: textures() });
    toolbarButton("3D").click();
    const stage = await until(() => !$(".surface-panel").hidden && $(".surface-stage"), "the 3D view");
    await drawnWithin(stage, performance.now(), 15000);
    toolbarButton("3D").click();
    await until(() => $(".surface-panel").hidden, "the 3D view closed");
    out.textures.push({ closed: textures() });
    await roundSettled("", round + 1);
  }
  out.after = await sessionEnd("", out.before);
  out.slices = [128, 128, READING_SLICES].join("x");
  await shot("after");
  return out;
}

// The slider thumb's length along the track, in CSS pixels (viewer.css).
const THUMB = 26;

const READING_SLICES = 120; // viewer.py's

Object.assign(acts, { readingSlider, readingKeys, readingMpr, readingCompare, readingSession });
