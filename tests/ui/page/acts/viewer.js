// The viewer's acts: the stack against the frames' values, phases, two viewports, the
// planes and their directions, the stack's loads ahead stopped while the planes show, the
// picture saved, the panels at laptop sizes, and reading as a new user does (a probe, the
// viewer shown again, a preset, a series opened over another, an ellipse, a plane given
// the whole viewer).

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
  // The third phase picked from its list by hand; then Down moves the image, not the phase.
  await realChoice($('select[aria-label="Phase"]'), 1);
  await until(() => overlay(phasePane, "top-right").includes("Phase 3"), "the third phase");
  await waitForImage(phasePane);
  const picked = imageIndex(phasePane).index;
  await realKeys("Down");
  await soon(() => imageIndex(phasePane).index !== picked, 3000);
  await waitForImage(phasePane);
  out.afterPhaseList = { picked, index: imageIndex(phasePane).index, phase: overlay(phasePane, "top-right") };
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

const LPS = { L: [1, 0, 0], R: [-1, 0, 0], P: [0, 1, 0], A: [0, -1, 0], S: [0, 0, 1], I: [0, 0, -1] };

// The letters at a pane's edges, and for each the edge that its patient direction
// points to on the canvas by Cornerstone's projection of the picture's centre.
function edgeLetters(pane) {
  const viewport = window.lumivane.viewportOf($(".viewport-element", pane));
  const letters = Object.fromEntries($$(".orientation-marker", pane).map((m) => [m.dataset.edge, m.textContent]));
  const centre = viewport.getCamera().focalPoint;
  const [cx, cy] = viewport.worldToCanvas(centre);
  const towards = {};
  for (const [edge, text] of Object.entries(letters)) {
    if (!text) continue;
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
  await leaveInStack();
  return out;
}

// Whether a 3D view's canvas shows anything but its background, and when it first did.
async function drawnWithin(stage, since, ms) {
  const drawn = () => {
    const canvas = $("canvas", stage);
    if (!canvas || !canvas.width || !canvas.height) return false;
    const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
    for (let i = 0; i < data.length; i += 4 * 7) if (Math.abs(data[i] - data[0]) + Math.abs(data[i + 1] - data[1]) + Math.abs(data[i + 2] - data[2]) > 24) return true;
    return false;
  };
  const at = await until(() => drawn() && performance.now(), "", ms).catch(() => null);
  return at === null ? null : Math.round(at - since);
}

// The whole volume in the 3D view by the viewer's button: drawn at once, turned by a drag
// and zoomed by the wheel.
async function readingVolume() {
  const out = {};
  const { pane } = await openPhantom();
  toolbarButton("3D").click();
  const stage = await until(() => !$(".surface-panel").hidden && $(".surface-stage"), "the 3D view");
  out.drawnAfter = await drawnWithin(stage, performance.now(), 15000);
  await shot("volume");
  const view = window.lumivane.viewportOf(stage);
  const before = view.getCamera();
  await realDrag(centreOf(stage), { x: centreOf(stage).x + 60, y: centreOf(stage).y });
  const turned = view.getCamera();
  const at = await screenPoint(centreOf(stage));
  const zoom = (camera) => JSON.stringify([camera.parallelScale, camera.position]);
  await realInput([["move", ...at], ["down", 4], ["up", 4], ["wait", 50], ["down", 4], ["up", 4]], () => zoom(view.getCamera()) !== zoom(turned));
  out.turned = JSON.stringify(turned.viewPlaneNormal) !== JSON.stringify(before.viewPlaneNormal);
  out.zoomed = zoom(view.getCamera()) !== zoom(turned);
  toolbarButton("3D").click();
  await until(() => $(".surface-panel").hidden, "the 3D view closed");
  return out;
}

// A DX without plane geometry: its letters from Patient Orientation, as turned.
async function dxLetters() {
  const out = {};
  await acceptNotice(out);
  await importFolders();
  const { pane } = await openPhantom("Chest PA");
  await until(() => edgeLetters(pane).letters.right, "the DX's letters");
  await shot("dx");
  out.letters = await turnedLetters(pane);
  return out;
}

// The active image saved as a PNG: the Python side decodes the file and compares its
// pixels with what the viewport showed (in whatever window the last view left).
async function exportImage() {
  const out = {};
  const [pngPath] = LUMIVANE_TEST.folders;
  const toasts = [];
  new MutationObserver((changes) => changes.forEach((c) => c.addedNodes.forEach((n) => toasts.push(n.textContent))))
      .observe($("#banners"), { childList: true });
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
  // Two views, then the three planes, beside the same panels at each size.
  out.layouts = [];
  for (const [width, height] of LUMIVANE_TEST.folders) {
    report({ resize: { width, height } });
    await until(() => window.innerWidth === width && window.innerHeight === height, "the window at " + width + "x" + height);
    for (const [press, count, name] of [["2", 2, "two views"], ["m", 3, "three planes"], ["1", 1, "one view"]]) {
      key(press, { shiftKey: press !== "m" });
      await viewportsShown(count, name);
      await settledBoxes(count);
      if (count > 1) {
        out.layouts.push({ width, height, name, panes: cornerTexts(), shot: width + "-" + count });
        await shot(width + "-" + count);
      }
    }
  }
  // The three planes beside the marks and the 3D view, the report closed, in the smaller
  // window.
  toolbarButton("Report").click();
  toolbarButton("3D").click();
  await until(() => !$(".surface-panel").hidden && $(".report-panel").hidden, "the 3D view beside the marks");
  key("m");
  await viewportsShown(3, "three planes");
  await settledBoxes(3);
  await sleep(500);
  const [width, height] = LUMIVANE_TEST.folders.at(-1);
  out.layouts.push({ width, height, name: "three planes, 3D", panes: cornerTexts(), shot: width + "-3-3d" });
  await shot(width + "-3-3d");
  toolbarButton("3D").click();
  key("1", { shiftKey: true });
  await viewportsShown(1, "one view");
  return out;
}

// Each pane's picture box and the texts over it (the corners and the edges' letters),
// each with its box, whether any of it is cut off and the words of it that a line's end
// splits; and the patient's name as the top left corner shows it.
function cornerTexts() {
  const box = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
  const split = (node) => {
    const words = [];
    const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
    for (let text = walker.nextNode(); text; text = walker.nextNode()) {
      for (const word of text.data.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(text, word.index);
        range.setEnd(text, word.index + word[0].length);
        if (new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size > 1) words.push(word[0]);
      }
    }
    return words;
  };
  return $$(".viewport").map((pane) => {
    const name = $(".overlay.top-left > span", pane);
    return {
      element: box($(".viewport-element", pane).getBoundingClientRect()),
      texts: [...$$(".overlay", pane), ...$$(".orientation-marker", pane)].filter((n) => n.textContent).map((n) => ({
        name: n.className, text: n.textContent, cut: n.scrollWidth > n.clientWidth + 1 || n.scrollHeight > n.clientHeight + 1,
        split: split(n), ...box(n.getBoundingClientRect()) })),
      name: name ? { text: name.textContent, shown: name.offsetWidth > 0 && getComputedStyle(name).display !== "none", whole: name.scrollWidth <= name.clientWidth } : null,
    };
  });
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
  // The CT and the MR; the third folder is for compare, later.
  await importFolders(LUMIVANE_TEST.folders.slice(0, 2));
  const { pane, series, studies } = await openPhantom();
  // The value under the pointer, with no probe placed.
  const instance = series.instances[imageIndex(pane).index];
  const at = await screenPoint(pixelPoint(pane, instance.columns, 100.5, 90.5));
  const valueLine = () => overlay(pane, "bottom-left").split("\n").find((line) => line.startsWith("Value "));
  await realInput([["move", ...at]], valueLine);
  out.pointer = { index: imageIndex(pane).index, shown: valueLine(), value: (await backEndFrame(instance.sopUID)).at(100, 90) };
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
  // One image on, and the window closes at once: the view is kept all the same.
  const last = imageIndex(pane).index;
  press("ArrowDown");
  await until(() => imageIndex(pane).index === last + 1, "the image after");
  out.lastIndex = last + 1;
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

// The program again, the phantom on the image after the ellipse's: the ellipse's row, and
// the row of the probe on another of its images with the back end's value of its pixel.
async function readingEllipseAgain() {
  await until(() => document.body.dataset.workspace === "ready", "the saved work");
  const pane = await until(() => $(".viewport.active"), "the viewer");
  await waitForImage(pane);
  const { annotations } = await window.lumivane.invoke("workspace_load", {});
  const mark = annotations.filter((a) => a.tool === "EllipticalROI").at(-1);
  await until(() => markValue(mark.id), "the ellipse's row");
  const shown = await soon(() => markValue(mark.id)?.includes("mean") && markValue(mark.id)) ?? markValue(mark.id);
  const probe = annotations.find((a) => a.tool === "Probe" && a.target.seriesUID === mark.target.seriesUID);
  const series = (await window.lumivane.invoke("list_studies", {})).flatMap((s) => s.series).find((s) => s.instances.some((i) => i.sopUID === probe.target.instanceUID));
  const instance = series.instances.find((i) => i.sopUID === probe.target.instanceUID);
  const [x, y] = pixelOf(instance, probe.points[0]);
  return { index: imageIndex(pane).index, shown, probe: { index: series.instances.indexOf(instance), value: (await backEndFrame(instance.sopUID)).at(x, y), panel: await soon(() => markValue(probe.id)) } };
}

// The key that gives the active pane the whole viewer.
const WHOLE_VIEWER_KEY = "f";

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
  await leaveInStack();
  return out;
}

// The stack's loads ahead stop when its pane becomes a plane, and start again with the
// stack: on a fresh library, the page's `/frame` fetches after the shown image's are held
// until the three planes show, then let go.
async function prefetchStops() {
  const out = {};
  await acceptNotice(out);
  await importFolders();
  const asked = [];
  let holding = false;
  let letGo;
  const held = new Promise((resolve) => (letGo = resolve));
  const fetchOfPage = window.fetch;
  window.fetch = function (input, ...rest) {
    const url = String(input && input.url ? input.url : input);
    if (new URL(url).pathname !== "/frame") return fetchOfPage.call(this, input, ...rest);
    asked.push(new URL(url).searchParams.get("uid"));
    const wait = holding ? held : Promise.resolve();
    holding = true;
    return wait.then(() => fetchOfPage.call(this, input, ...rest));
  };
  const { series } = await openPhantom();
  out.slices = series.instances.length;
  out.askedInStack = asked.length;
  key("m");
  await viewportsShown(3, "the three planes");
  await painted();
  const planesShown = asked.length;
  holding = false;
  letGo();
  await sleep(1000);
  out.askedWhilePlanesShow = asked.length - planesShown;
  key("s");
  await until(() => $$(".viewport").length === 1 && imageIndex($(".viewport")), "the stack again");
  await soon(() => new Set(asked).size === out.slices, 10000);
  out.askedAll = new Set(asked).size;
  window.fetch = fetchOfPage;
  return out;
}

Object.assign(acts, { viewer, views, planes, prefetchStops, exportImage, panelsAtSizes,
  readingProbe, readingBack, readingPreset, readingOpen, readingEllipse, readingEllipseAgain, readingPlanes, readingVolume, dxLetters });
