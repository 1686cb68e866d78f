// The viewer's one shown value, seen at its seams: the picture after a resize once MPR
// was entered twice; compare with a study opened before; a series left in MPR and opened
// again; the 3D view while the next study loads; a mark of the axial plane on the stack.

// Where the picture lies in the canvas by its own pixels (the phantom's non-black
// quadrants fill its whole square) and by Cornerstone's camera, which the marks and the
// overlays follow, in CSS pixels.
function pictureByPixels(pane) {
  const canvas = $("canvas", pane);
  const { width, height } = canvas;
  const data = canvas.getContext("2d").getImageData(0, 0, width, height).data;
  let left = width, right = -1, top = height, bottom = -1;
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      if (data[4 * (x + y * width)] < 40) continue;
      left = Math.min(left, x); right = Math.max(right, x);
      top = Math.min(top, y); bottom = Math.max(bottom, y);
    }
  }
  // The canvas is stretched to its element, each axis by its own scale.
  const sx = canvas.clientWidth / width, sy = canvas.clientHeight / height;
  const shown = { left: left * sx, right: (right + 1) * sx, top: top * sy, bottom: (bottom + 1) * sy };
  const [camera] = pictureBoxes();
  return { aspect: (shown.right - shown.left) / (shown.bottom - shown.top), shown,
    camera: { left: camera.left, right: camera.right, top: camera.top, bottom: camera.bottom } };
}

async function measuredPicture(name) {
  await settledBoxes(1);
  await sleep(300);
  await painted();
  const seen = pictureByPixels($(".viewport"));
  await shot(name);
  return seen;
}

// Open the phantom with the Marks panel open; M, M, Reset, MPR, Stack; then the Report
// panel opens and takes room from the viewport.
async function resizeAfterPlanes() {
  const out = {};
  await acceptNotice(out);
  await importFolders();
  await openPhantom();
  if ($(".work-panel")?.hidden) toolbarButton("Marks").click();
  out.before = await measuredPicture("before");
  await realClick(centreOf($(".viewport")));
  await realKeys("m");
  await viewportsShown(3, "the three planes");
  await realKeys("m");
  await viewportsShown(3, "the three planes again");
  await realClick(centreOf(toolbarButton("Reset")));
  await realClick(centreOf(toolbarButton("MPR")));
  await viewportsShown(3, "the three planes by the button");
  await settledBoxes(3);
  await realClick(centreOf(toolbarButton("Stack")));
  await viewportsShown(1, "the stack again");
  out.back = await measuredPicture("back");
  Object.assign(out, await withReportOpenAndClosed(measuredPicture));
  return out;
}

// The Report panel opened, taking room from the viewport, then closed, giving it back:
// `measure` ("report", "report-closed") after each.
async function withReportOpenAndClosed(measure) {
  const widthNow = () => $(".viewport").getBoundingClientRect().width;
  const width = widthNow();
  await realClick(centreOf(toolbarButton("Report")));
  await until(() => Math.abs(widthNow() - width) > 20, "the viewport narrower with the Report panel");
  const report = await measure("report");
  await realClick(centreOf(toolbarButton("Report")));
  await until(() => Math.abs(widthNow() - width) < 2, "the viewport wide again");
  return { report, reportClosed: await measure("report-closed") };
}

// The box of mark `id`'s ellipse as a share of the picture's box by its pixels.
function markOnPicture(pane, id) {
  const picture = pictureByPixels(pane).shown, canvas = $("canvas", pane).getBoundingClientRect();
  const { shape } = markBoxes(pane, id);
  const across = (x) => (x - canvas.left - picture.left) / (picture.right - picture.left);
  const down = (y) => (y - canvas.top - picture.top) / (picture.bottom - picture.top);
  return { left: across(shape.left), right: across(shape.right), top: down(shape.top), bottom: down(shape.bottom) };
}

// The picture and the mark on it once the viewport has taken its new width: the canvas
// drawn at its element's size, or not within 3 s (what is seen then is measured).
async function resizedPicture(name, mark) {
  const pane = $(".viewport");
  const atSize = () => { const c = $("canvas", pane); return c.width === Math.round(c.clientWidth * devicePixelRatio); };
  await soon(atSize, 3000);
  await sleep(300);
  await painted();
  const seen = { ...pictureByPixels(pane), mark: markOnPicture(pane, mark), drawnAtSize: atSize() };
  await shot(name);
  return seen;
}

// The phantom opened with the Marks panel open; M, and M again while the planes still
// load; Escape (Reset), MPR, Stack; an ellipse drawn on the stack; then the Report panel
// takes room from the viewport and gives it back.
async function resizeAfterPlanesLoading() {
  const out = {};
  await acceptNotice(out);
  await importFolders();
  const { pane } = await openPhantom();
  if ($(".work-panel")?.hidden) await realClick(centreOf(toolbarButton("Marks")));
  // How many planes were loading as each M came.
  out.loadingAtM = [];
  const onKey = (event) => { if (event.key === "m") out.loadingAtM.push($$(".viewport.loading").length); };
  window.addEventListener("keydown", onKey, true);
  await realClick(centreOf(pane));
  await realKeys("m", "m");
  window.removeEventListener("keydown", onKey, true);
  await viewportsShown(3, "the three planes");
  await settledBoxes(3);
  await realKeys("Escape");
  await realClick(centreOf(toolbarButton("MPR")));
  await viewportsShown(3, "the three planes by the button");
  await settledBoxes(3);
  await realClick(centreOf(toolbarButton("Stack")));
  await viewportsShown(1, "the stack again");
  await settledBoxes(1);
  // Over the bright lower right quadrant, off the middle of the picture.
  const stack = $(".viewport"), picture = pictureByPixels(stack).shown, canvas = $("canvas", stack).getBoundingClientRect();
  const at = (fx, fy) => ({ x: canvas.left + picture.left + fx * (picture.right - picture.left), y: canvas.top + picture.top + fy * (picture.bottom - picture.top) });
  await realClick(centreOf(toolbarButton("Ellipse")));
  await realDrag(at(0.6, 0.6), at(0.9, 0.8));
  const mark = (await until(() => $(".work-panel .mark[data-tool='EllipticalROI']"), "the ellipse listed")).dataset.mark;
  await realClick(centreOf(toolbarButton("Window")));
  await painted();
  out.drawn = markOnPicture(stack, mark);
  Object.assign(out, await withReportOpenAndClosed((name) => resizedPicture(name, mark)));
  return out;
}

const seriesNamed = (studies, name) => studies.flatMap((s) => s.series).find((s) => s.description === name);
// The test's two studies imported: the phantom's and the 12-bit CT's.
async function twoStudies() {
  const out = {};
  await acceptNotice(out);
  await importFolders();
  const studies = await window.lumivane.invoke("list_studies", {});
  return { out, studies, phantom: seriesNamed(studies, "Quadrant phantom"), other: seriesNamed(studies, "12-bit CT") };
}
const studyOf = (studies, series) => studies.find((s) => s.series.some((t) => t.id === series.id));

// Compare, the right view clicked, then a study opened before, from the Library: the
// right view shows it, and the series list is its.
async function compareStudyBefore() {
  const { out, studies, phantom: first, other } = await twoStudies();
  await realOpenFromLibrary(other.id);
  await openedSeries(other.id);
  await saved((w) => w.studyViews?.[studyOf(studies, other).id], "the other study's layout");
  await realOpenFromLibrary(first.id);
  await openedSeries(first.id);
  await realClick(centreOf(toolbarButton("2 views")));
  await viewportsShown(2, "two views");
  await realClick(centreOf($$(".viewport")[1]));
  await realOpenFromLibrary(other.id);
  const rightShows = () => viewportsReady(2) && overlay($$(".viewport")[1], "top-left").includes("12-bit CT");
  await until(rightShows, () => "the right view showing the other study; last seen " + JSON.stringify(panesShown()), 15000);
  await painted();
  out.panes = panesShown().map((p) => p.text);
  out.listed = $$(".series-item").map((i) => i.dataset.series);
  out.study = $(".study-line").textContent;
  out.other = other.id;
  out.active = $$(".viewport").findIndex((p) => p.classList.contains("active"));
  await shot("compare");
  return out;
}

// The phantom in MPR at image 15, inverted; another series opened and the phantom again
// from the Library: MPR at image 15, inverted. The next start plays `mprSeriesAgain`.
async function mprSeriesLeft() {
  const { out, phantom, other } = await twoStudies();
  await realOpenFromLibrary(phantom.id);
  let pane = await openedSeries(phantom.id);
  await realClick(centreOf(pane));
  await realKeys("Home", ...Array(14).fill("Down"));
  await waitForImage(pane, 14);
  await realKeys("m");
  await viewportsShown(3, "the three planes");
  await realKeys("i");
  await until(() => mprSeen().inverted, "the axial plane inverted");
  out.left = mprSeen();
  const shownImage = phantom.instances[14].sopUID;
  await saved((w) => Object.values(w.studyViews ?? {}).some((nav) => nav.slots[0]?.target.instanceUID === shownImage && nav.slots[0].display?.invert),
    "the layout of the study at image 15, inverted");
  await realOpenFromLibrary(other.id);
  await openedSeries(other.id);
  await realOpenFromLibrary(phantom.id);
  await until(() => viewportsReady(3) && mprSeen().series === phantom.id, () => "the phantom in MPR again; last seen " + JSON.stringify(panesShown()), 30000);
  await settledBoxes(3);
  out.again = mprSeen();
  await shot("again");
  return out;
}

// The axial plane's image, whether it is inverted, and its series.
function mprSeen() {
  const panes = $$(".viewport");
  const axial = panes[0];
  const viewport = axial && window.lumivane.viewportOf($(".viewport-element", axial));
  return { count: panes.length, plane: axial ? overlay(axial, "top-right") : "", image: axial ? imageIndex(axial) : null,
    inverted: Boolean(viewport?.getProperties?.().invert), series: $(".series-item.on")?.dataset.series ?? null };
}

// A start after `mprSeriesLeft`: the view comes back in MPR at image 15, inverted.
async function mprSeriesAgain() {
  const out = {};
  await until(() => document.body.dataset.workspace === "ready", "the saved work");
  await until(() => viewportsReady(3), () => "MPR again after the start; last seen " + JSON.stringify(panesShown()), 30000);
  await settledBoxes(3);
  out.again = mprSeen();
  await shot("again");
  return out;
}

// The 3D view of one study, then another study opened from the Library: while its volume
// loads, the 3D view draws nothing of the one before.
async function volumeBetweenStudies() {
  const { out, phantom, other } = await twoStudies();
  await realOpenFromLibrary(other.id);
  await openedSeries(other.id);
  await realClick(centreOf(toolbarButton("3D")));
  const stage = await until(() => !$(".surface-panel").hidden && $(".surface-stage"), "the 3D view");
  await until(() => $(".surface-message").textContent === "", "the first volume drawn");
  const actors = () => window.lumivane.viewportOf(stage)?.getActors().map((a) => a.referencedId) ?? [];
  // How many of the canvas's pixels are not the scene's background (some of a picture).
  const drawn = () => {
    const canvas = $("canvas", stage), data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    let count = 0;
    for (let i = 0; i < data.length; i += 4) if (Math.abs(data[i] - data[0]) + Math.abs(data[i + 1] - data[1]) + Math.abs(data[i + 2] - data[2]) > 30) ++count;
    return count;
  };
  out.before = actors();
  // Whenever the message says the next volume loads: what the view holds then.
  out.whileLoading = [];
  const watch = new MutationObserver(() => {
    const message = $(".surface-message").textContent;
    if (message) out.whileLoading.push({ message, actors: actors(), drawn: drawn() });
  });
  watch.observe($(".surface-message"), { childList: true, characterData: true, subtree: true });
  await realOpenFromLibrary(phantom.id);
  await until(() => $(".surface-message").textContent === "" && actors().some((a) => a.includes(phantom.id)), "the next volume drawn");
  watch.disconnect();
  out.after = actors();
  out.phantom = phantom.id;
  await shot("after");
  return out;
}

// The Zoom tool's drag by the right button, down then up, in the stack and in MPR's
// axial plane: the zoom after each. Then the tags panel's runs of a UID between its dots.
async function readingSmall() {
  const out = {};
  await acceptNotice(out);
  await importFolders();
  const { pane } = await openPhantom();
  const zoomOf = (p) => window.lumivane.viewportOf($(".viewport-element", p)).getZoom();
  const drags = async (p) => {
    const seen = [zoomOf(p)];
    for (const dy of [60, -120]) {
      // Off the middle, where MPR's reference lines cross and take the drag.
      const box = $(".viewport-element", p).getBoundingClientRect();
      const [x, y] = await screenPoint({ x: box.left + box.width / 4, y: box.top + box.height * 0.4 });
      await realInput([["move", x, y], ["wait", 50], ["down", 3], ["wait", 50], ...[1, 2, 3, 4, 5, 6].flatMap((i) => [["move", x, y + (dy * i) / 6], ["wait", 20]]), ["up", 3]]);
      await until(() => Math.abs(zoomOf(p) - seen.at(-1)) > 0.02, "the zoom changed by the drag");
      seen.push(zoomOf(p));
    }
    return seen;
  };
  out.stack = await drags(pane);
  await realKeys("m");
  await viewportsShown(3, "the three planes");
  await settledBoxes(3);
  out.axial = await drags($$(".viewport")[0]);
  await realClick(centreOf(toolbarButton("Stack")));
  await viewportsShown(1, "the stack again");
  out.tags = await uidRuns();
  return out;
}

// Each run of the tags panel's UIDs between their dots: whether it lies on
// one line, and how far the panel scrolls sideways.
async function uidRuns() {
  await realKeys("t");
  const panel = await until(() => !$(".tags-panel").hidden && $$(".tags-panel tbody tr").length > 20 && $(".tags-panel"), "the tags panel");
  await painted();
  const runs = [];
  for (const row of $$("tbody tr", panel)) {
    const cell = row.cells[3];
    if (row.cells[2].textContent !== "UI") continue;
    const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(node);
      const rects = Array.from(range.getClientRects());
      runs.push({ text: node.data, lines: new Set(rects.map((r) => Math.round(r.top))).size });
    }
  }
  const scroller = $(".tags-scroll", panel);
  await shot("tags");
  return { runs, scrolls: scroller.scrollWidth - scroller.clientWidth };
}

// Where `pane` draws mark `id`'s shape and its text, in page pixels.
function markBoxes(pane, id) {
  const group = $(`.svg-layer g[data-annotation-uid="${CSS.escape(id)}"]`, pane);
  const shape = $(`.svg-layer [data-annotation-uid="${CSS.escape(id)}"] ellipse, .svg-layer ellipse[data-annotation-uid="${CSS.escape(id)}"]`, pane);
  const box = (node) => {
    if (!node) return null;
    const r = node.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
  };
  return { shape: box(shape ?? $$(".svg-layer ellipse", pane)[0]), text: box(group && $("text", group)) };
}

// An ellipse drawn by the Ellipse tool in MPR's axial plane at image 15, in a pane too
// narrow for its text on either side; then the stack, at its image 15.
async function ellipseInPlane() {
  const out = {};
  await acceptNotice(out);
  await importFolders();
  const { pane } = await openPhantom();
  if ($(".work-panel")?.hidden) toolbarButton("Marks").click();
  await realClick(centreOf(pane));
  await realKeys("Home", ...Array(14).fill("Down"));
  await waitForImage(pane, 14);
  await realKeys("m");
  await viewportsShown(3, "the three planes");
  await settledBoxes(3);
  const axial = $$(".viewport")[0];
  await realClick(centreOf(toolbarButton("Ellipse")));
  const box = $(".viewport-element", axial).getBoundingClientRect();
  // Across the middle of the picture's lower half, pressed off the reference lines.
  const at = (fx, fy) => ({ x: box.left + fx * box.width, y: box.top + fy * box.height });
  await realDrag(at(0.36, 0.58), at(0.64, 0.66));
  const row = await until(() => $(".work-panel .mark[data-tool='EllipticalROI']"), "the ellipse listed");
  await until(() => $(".mark-value", row).textContent.includes("mean"), "the ellipse measured");
  await painted();
  out.plane = { width: box.width, entry: $(".mark-image", row).textContent, ...markBoxes(axial, row.dataset.mark) };
  await shot("plane");
  await realClick(centreOf(toolbarButton("Window")));
  await realClick(centreOf(toolbarButton("Stack")));
  await viewportsShown(1, "the stack again");
  const stack = $(".viewport");
  await waitForImage(stack, 14);
  await soon(() => markBoxes(stack, row.dataset.mark).shape, 3000);
  const entry = $(`.work-panel .mark[data-mark="${CSS.escape(row.dataset.mark)}"]`);
  out.stack = { image: imageIndex(stack).index, here: Boolean(entry?.classList.contains("here")), ...markBoxes(stack, row.dataset.mark) };
  await shot("stack");
  return out;
}

const RELOADED = "The view was reloaded after the page stopped.";
const bannerLines = () => $$(".banner .banner-text").map((b) => b.textContent);

// The phantom in MPR at image 15, inverted and saved so; then the test ends the page's
// web process (by its id) and the window loads the page again, which plays this act
// anew: there the view comes back as it was, with one line that says it was reloaded.
async function viewAfterCrash() {
  const out = {};
  await until(() => document.body.dataset.workspace === "ready", "the saved work");
  if (bannerLines().includes(RELOADED)) {
    await until(() => viewportsReady(3) && mprSeen().inverted, () => "MPR again after the reload; last seen " + JSON.stringify(panesShown()), 30000);
    await settledBoxes(3);
    out.again = mprSeen();
    out.lines = bannerLines();
    await shot("reloaded");
    return out;
  }
  await acceptNotice(out);
  await importFolders();
  const { pane, series } = await openPhantom();
  await realClick(centreOf(pane));
  await realKeys("Home", ...Array(14).fill("Down"));
  await waitForImage(pane, 14);
  await realKeys("m");
  await viewportsShown(3, "the three planes");
  await realKeys("i");
  await until(() => mprSeen().inverted, "the axial plane inverted");
  await saved((w) => Object.values(w.studyViews ?? {}).some((nav) => nav.slots[0]?.target.instanceUID === series.instances[14].sopUID && nav.slots[0].display?.invert),
    "the layout of the study at image 15, inverted");
  report({ log: "before " + JSON.stringify(mprSeen()) });
  report({ crash: "reload" });
  report({ log: "end the web process" });
  return new Promise(() => {});
}

// A series none of whose images the program can decode (1-bit samples): the Library and the
// series list show the sentence in the thumbnail's place, not a broken image, and the pane
// opened shows it where the picture would be.
async function undecodableSeries() {
  const out = {};
  await acceptNotice(out);
  await importFolders();
  const figure = await until(() => $$("#studies figure").find((f) => $(".thumb-missing", f)), "the thumbnail's sentence", 20000).catch(() => $("#studies figure"));
  if (!figure) throw new Error("no series listed: " + $(".import-summary").textContent);
  out.thumb = { text: $(".thumb-missing", figure)?.textContent ?? null, brokenImages: $$("img", figure).filter((i) => i.complete && i.naturalWidth === 0).length };
  await shot("thumb");
  figure.click();
  const pane = await until(() => $(".viewport.active"), "the viewport");
  const message = () => { const m = $(".viewport-message", pane); return m && !m.hidden && !pane.classList.contains("loading") ? m.textContent : ""; };
  out.pane = await until(message, "the pane's sentence", 20000).catch(() => message() || null);
  const item = $(".series-item.on");
  out.listed = { text: await until(() => $(".thumb-missing", item)?.textContent, "the series list's sentence", 10000).catch(() => null),
    brokenImages: $$("img", item).filter((i) => i.complete && i.naturalWidth === 0).length };
  await shot("pane");
  return out;
}

Object.assign(acts, { undecodableSeries, viewAfterCrash, ellipseInPlane, readingSmall, resizeAfterPlanes, resizeAfterPlanesLoading, compareStudyBefore, mprSeriesLeft, mprSeriesAgain, volumeBetweenStudies });
