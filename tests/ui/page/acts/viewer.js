// The viewer's acts: the stack against the frames' values, phases, two viewports, the
// planes and their directions, the picture saved, and the panels at laptop sizes.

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
  return out;
}

Object.assign(acts, { viewer, views, planes, exportImage, panelsAtSizes });
