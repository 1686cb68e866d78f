// ---- the volume's values against the stack's, and MPR from a panned stack ----
// LUMIVANE_TEST.folders are make_value_series.py's four series, whose values a half
// float would not keep, each with a flat block of one value at the middle of its middle
// slices.
const VALUE_SERIES = ["12-bit CT", "16-bit MR", "32-bit MR", "CT of slope 10"];

// The modality value of pixel (x, y) of a frame, as the back end gives it (`/frame`, any
// grey kind).
async function frameValueAt(sopUid, x, y) {
  const response = await fetch(window.lumivane.imageUrl("/frame", { uid: sopUid, frame: 1 }));
  const view = new DataView(await response.arrayBuffer());
  const width = view.getUint32(4, true), kind = view.getUint8(12);
  const slope = view.getFloat64(16, true), intercept = view.getFloat64(24, true);
  const i = x + y * width;
  const stored = [() => view.getUint8(64 + i), () => view.getUint16(64 + 2 * i, true), () => view.getInt16(64 + 2 * i, true),
    null, () => view.getFloat32(64 + 4 * i, true)][kind]();
  return stored * slope + intercept;
}

// The world point of voxel (col, row) of an image.
function voxelPoint(instance, col, row) {
  const o = instance.orientation, [sy, sx] = instance.spacing;
  return [0, 1, 2].map((i) => instance.position[i] + col * sx * o[i] + row * sy * o[3 + i]);
}

// The client point of world point `p` on a pane's picture.
function clientPoint(pane, p) {
  const [x, y] = window.lumivane.viewportOf($(".viewport-element", pane)).worldToCanvas(p);
  const box = $(".viewport-element", pane).getBoundingClientRect();
  return { x: box.left + x, y: box.top + y };
}

const valueLine = (pane) => overlay(pane, "bottom-left").split("\n").find((line) => line.startsWith("Value ")) ?? null;

// The value line with the pointer resting on world point `p`.
async function pointerValue(pane, p) {
  mouseAt("mouseleave", $(".viewport-element", pane), clientPoint(pane, p), 0);
  mouseAt("mousemove", $(".viewport-element", pane), clientPoint(pane, p), 0);
  return soon(() => valueLine(pane));
}

// A mark of `tool` ("Probe", "Ellipse") drawn by `draw`: its text on the image and its
// value in the marks panel.
async function markDrawn(pane, tool, stored, draw) {
  const count = (await window.lumivane.invoke("workspace_load", {})).annotations.filter((a) => a.tool === stored).length;
  const toasts = [];
  const watch = new MutationObserver((changes) => changes.forEach((c) => c.addedNodes.forEach((n) => toasts.push(n.textContent))));
  watch.observe($("#banners"), { childList: true });
  const rows = markRows().length;
  await drawWith(tool, rows + 1, draw).catch(async (error) => {
    const kept = (await window.lumivane.invoke("workspace_load", {})).annotations.map((a) => a.tool);
    throw new Error(`${error.message} in ${overlay(pane, "top-right") || "the stack"} (rows ${rows} then ${markRows().length}, kept ${kept}, drawn ${$$("svg [data-annotation-uid]", pane).length}); said ${toasts.join(" | ")}`);
  });
  watch.disconnect();
  toolbarButton("Window").click();
  const mark = await storedMark(stored, count + 1);
  const panel = await soon(() => (tool !== "Ellipse" || markValue(mark.id)?.includes("mean")) && markValue(mark.id)) ?? markValue(mark.id);
  return { panel, image: markText(pane, mark.id) };
}

// Where the marks go in the block, each away from the other view's (a click on a mark's
// handle would take the mark, not draw one): a probe's voxel, an ellipse's two corners.
const BLOCK_MARKS = { stack: { probe: [32, 32], ellipse: [[31, 31], [33, 33]] }, plane: { probe: [29, 34], ellipse: [[33, 29], [35, 31]] } };

// The block's value under the pointer, by a probe and by an ellipse inside it, in `pane`
// (a stack on image `instance`, or the axial plane through it); under the pointer alone in
// the other planes, where marks are not kept.
async function blockValues(pane, instance, marks) {
  const at = (col, row) => clientPoint(pane, voxelPoint(instance, col, row));
  const out = { pointer: await pointerValue(pane, voxelPoint(instance, 32, 32)) };
  if (!marks) return out;
  out.probe = await markDrawn(pane, "Probe", "Probe", () => click(pane, at(...marks.probe)));
  out.ellipse = await markDrawn(pane, "Ellipse", "EllipticalROI", () => drag(pane, at(...marks.ellipse[0]), at(...marks.ellipse[1])));
  return out;
}

// The grey the pane's picture shows at each world point of `points`.
function shownGreys(pane, points) {
  const canvas = $("canvas", pane);
  const scale = canvas.width / canvas.clientWidth;
  const viewport = window.lumivane.viewportOf($(".viewport-element", pane));
  const context = canvas.getContext("2d");
  return points.map((p) => {
    const [x, y] = viewport.worldToCanvas(p);
    return context.getImageData(Math.floor(x * scale), Math.floor(y * scale), 1, 1).data[0];
  });
}

// Pixels of the pattern and of the block, clear of the marks drawn later.
const PICTURE_PIXELS = [[4, 4], [12, 40], [40, 12], [50, 50], [20, 30], [29, 29], [31, 33], [58, 6]];
// The slope-10 CT's own range as its window: its values reach past 65,535.
const WIDE_WINDOW = { center: 300000, width: 600000 };

// The slope-10 CT's stack and its axial plane through the same image, in the series' own
// wide window: the greys at the same points of the picture.
async function widePicture(pane, instance) {
  const points = PICTURE_PIXELS.map(([col, row]) => voxelPoint(instance, col, row));
  const stack = window.lumivane.viewportOf($(".viewport-element", pane));
  const { center, width } = WIDE_WINDOW;
  stack.setProperties({ voiRange: { lower: center - 0.5 - (width - 1) / 2, upper: center - 0.5 + (width - 1) / 2 } });
  stack.render();
  await painted();
  await sleep(300);
  const out = { stack: shownGreys(pane, points), stackWindow: shownWindow(pane),
    values: await Promise.all(PICTURE_PIXELS.map(([col, row]) => frameValueAt(instance.sopUID, col, row))) };
  await shot("wide-stack");
  key("m");
  await viewportsShown(3, "the three planes of the slope-10 CT");
  await settledBoxes(3);
  await painted();
  const axial = $$(".viewport")[0];
  out.axial = shownGreys(axial, points);
  out.axialWindow = shownWindow(axial);
  out.axialImage = imageIndex(axial);
  await shot("wide-axial");
  key("s");
  await viewportsShown(1, "the stack of the slope-10 CT again");
  return out;
}

// A probe in a narrow plane's pane by a real click, panned by a real drag of the middle
// button to the pane's bottom-left corner: where its text and the corner's lines lie.
async function markByCorner(pane, instance) {
  const at = (col, row) => clientPoint(pane, voxelPoint(instance, col, row));
  toolbarButton("Probe").click();
  await realClick(at(6, 57));
  await sleep(600);
  toolbarButton("Window").click();
  await until(() => $$("svg.svg-layer g[data-annotation-uid] > text", pane).some((t) => t.textContent.startsWith("(6, 57)")), "the probe's text");
  const box = $(".viewport-element", pane).getBoundingClientRect();
  // The drag starts away from the marks (a press on one would move it) and moves the probe
  // to the corner.
  const mark = at(6, 57);
  const [a, b] = [await screenPoint({ x: mark.x + 60, y: mark.y - 60 }), await screenPoint({ x: box.left + 80, y: box.bottom - 90 })];
  const moves = [1, 2, 3, 4, 5, 6, 7, 8].flatMap((i) => [["move", a[0] + ((b[0] - a[0]) * i) / 8, a[1] + ((b[1] - a[1]) * i) / 8], ["wait", 20]]);
  await realInput([["move", ...a], ["wait", 50], ["down", 2], ["wait", 50], ...moves, ["up", 2]]);
  await painted();
  await sleep(300);
  const edges = (r) => [r.left, r.top, r.right, r.bottom];
  const texts = $$("svg.svg-layer g[data-annotation-uid]", pane).filter((g) => $(":scope > text", g)).map((g) => ({ box: edges(g.getBoundingClientRect()),
    background: $("rect.background", g)?.getAttribute("fill") ?? null, text: g.textContent }));
  await shot("corner-mark");
  return { corner: edges($(".overlay.bottom-left", pane).getBoundingClientRect()), pane: edges(box), texts };
}

async function volumeValues() {
  const out = { series: [] };
  await acceptNotice(out);
  await importFolders();
  await until(() => document.body.dataset.workspace === "ready", "the saved work");
  const all = (await window.lumivane.invoke("list_studies", {})).flatMap((s) => s.series);
  for (const name of VALUE_SERIES) {
    const series = all.find((s) => s.description === name);
    let pane = await openSeriesById(series.id);
    const { index } = imageIndex(pane);
    const instance = series.instances[index];
    // MPR and back: the stack's pane is a new one.
    if (name === "CT of slope 10") out.wide = { index, ...(await widePicture(pane, instance)) };
    pane = $(".viewport");
    const seen = { name, index, reason: series.volumeReason ?? null, unit: instance.intensityUnit, frame: await frameValueAt(instance.sopUID, 32, 32) };
    seen.stack = await blockValues(pane, instance, BLOCK_MARKS.stack);
    key("m");
    await viewportsShown(3, "the three planes of " + name);
    await settledBoxes(3);
    seen.planes = [];
    for (const [i, plane] of $$(".viewport").entries()) {
      seen.planes.push({ plane: overlay(plane, "top-right"), message: $(".viewport-message", plane).textContent, ...(await blockValues(plane, instance, false)) });
    }
    // The marks in the axial plane go on the block's next slice, clear of the stack's
    // marks and their texts.
    const axial = $$(".viewport")[0];
    axial.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    key("ArrowDown");
    await until(() => imageIndex(axial)?.index === index + 1, "the axial plane's next slice");
    await painted();
    seen.axialNext = { index: imageIndex(axial).index, frame: await frameValueAt(series.instances[index + 1].sopUID, 32, 32),
      ...(await blockValues(axial, series.instances[index + 1], BLOCK_MARKS.plane)) };
    if (name === "12-bit CT") out.cornerMark = await markByCorner(axial, series.instances[index + 1]);
    if (name === "CT of slope 10") await shot("planes");
    key("s");
    await viewportsShown(1, "the stack of " + name);
    out.series.push(seen);
  }
  // The slope-10 CT in the 3D view: drawn, from voxels that are all finite.
  toolbarButton("3D").click();
  const stage = await until(() => !$(".surface-panel").hidden && $(".surface-stage"), "the 3D view");
  out.volumeDrawn = (await drawnWithin(stage, performance.now(), 30000)) !== null;
  const { voxelManager } = window.lumivane.viewportOf(stage).getImageData();
  const voxels = voxelManager.getCompleteScalarDataArray();
  out.volumeVoxels = { count: voxels.length, finite: voxels.every(Number.isFinite), max: voxels.reduce((a, b) => Math.max(a, b), -Infinity) };
  await shot("volume");
  toolbarButton("3D").click();
  await until(() => $(".surface-panel").hidden, "the 3D view closed");
  return out;
}

// A real click on the Library's tab, then on series `id`'s thumbnail there.
async function realOpenFromLibrary(id) {
  const tab = $('[data-screen="library"]');
  await realClick(centreOf(tab));
  // The screen lists the studies again as it shows: the card is clicked once that listing
  // is drawn, as a person clicks the card they see, not one about to be replaced.
  const card = () => tab.classList.contains("on") && $("#studies:not([data-listing])") && $(`#studies figure[data-series="${CSS.escape(id)}"]`);
  (await until(card, "the series in the library")).scrollIntoView({ block: "center" });
  await painted();
  await realClick(centreOf(await until(card, "the series in the library")));
}

// What each viewport shows: its series' description (top left) and the volumes it draws.
const panesShown = () => $$(".viewport").map((p) => ({ text: overlay(p, "top-left"), plane: overlay(p, "top-right"),
  volumes: window.lumivane.viewportOf($(".viewport-element", p))?.getActors?.().map((a) => a.referencedId) ?? [] }));

// The stack's zoom and pan, as the picture shows them.
function zoomAndPan(pane) {
  const { zoom, pan } = window.lumivane.viewportOf($(".viewport-element", pane)).getViewPresentation();
  return { zoom, pan, text: overlay(pane, "bottom-right").split("\n").find((line) => line.startsWith("Zoom")) };
}

// The width of `text` unbroken, in the font of `cell`.
function unbrokenWidth(cell, text) {
  const probe = document.createElement("span");
  probe.style.whiteSpace = "nowrap";
  probe.textContent = text;
  cell.append(probe);
  const width = probe.getBoundingClientRect().width;
  probe.remove();
  return width;
}

// The tags panel (T) of the stack's image: each word, and each part of a UID between its
// dots, on one line, where it fits the column's width.
async function tagsUnsplit(out) {
  await realKeys("t");
  const panel = await until(() => !$(".tags-panel").hidden && $$(".tags-panel tbody tr").length > 20 && $(".tags-panel"), "the tags panel");
  await painted();
  const split = [];
  for (const cell of $$("td", panel)) {
    const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (const match of node.data.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(node, match.index);
        range.setEnd(node, match.index + match[0].length);
        const tops = new Set(Array.from(range.getClientRects()).map((r) => Math.round(r.top)));
        const room = cell.clientWidth - parseFloat(getComputedStyle(cell).paddingLeft) - parseFloat(getComputedStyle(cell).paddingRight);
        if (tops.size > 1 && unbrokenWidth(cell, match[0]) <= room) split.push(match[0]);
      }
    }
  }
  const uid = $$("tr", panel).find((row) => row.cells[2]?.textContent === "UI" && row.cells[3].textContent.length > 40);
  const scroller = $(".tags-scroll", panel);
  out.tags = { split, rows: $$("tbody tr", panel).length, uid: uid?.cells[3].textContent ?? null, overflow: scroller.scrollWidth - scroller.clientWidth };
  await shot("tags");
  await realKeys("t");
  await until(() => $(".tags-panel").hidden, "the tags panel closed");
}

// The three planes from a stack panned so that the picture's middle lies past the image's
// right edge, then zoomed and inverted: the planes go through the image point nearest the
// middle, in the inverted picture; inverted back in the axial plane, the stack comes back
// so, at its zoom and pan. Then MPR and the 3D view with another study opened from the
// Library, and the tags panel.
async function pannedPlanes() {
  const out = {};
  await until(() => document.body.dataset.workspace === "ready", "the saved work");
  // The other study: the last folder.
  await importFolders(LUMIVANE_TEST.folders.slice(-1));
  const studies = await window.lumivane.invoke("list_studies", {});
  const series = studies.flatMap((s) => s.series).find((s) => s.description === "12-bit CT");
  const other = studies.flatMap((s) => s.series).find((s) => s.description === "Quadrant phantom");
  let pane = await openSeriesById(series.id);
  const viewport = () => window.lumivane.viewportOf($(".viewport-element", pane));
  const { index } = imageIndex(pane);
  const instance = series.instances[index];
  await tagsUnsplit(out);
  // A real drag of the right button from the middle zooms about the middle.
  const box = $(".viewport-element", pane).getBoundingClientRect();
  const middle = { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  const [a, b] = [await screenPoint(middle), await screenPoint({ x: middle.x, y: middle.y - box.height * 0.1 })];
  await realInput([["move", ...a], ["wait", 50], ["down", 3], ["wait", 50], ...[1, 2, 3, 4, 5, 6].flatMap((i) => [["move", a[0], a[1] + ((b[1] - a[1]) * i) / 6], ["wait", 20]]), ["up", 3]]);
  await until(() => Math.abs(viewport().getZoom() - 1) > 0.05, () => "the stack zoomed; its zoom " + viewport().getZoom());
  await painted();
  // The Pan tool's drag: the image moves left and up under the pointer.
  toolbarButton("Pan").click();
  const from = clientPoint(pane, voxelPoint(instance, 60, 30));
  const to = clientPoint(pane, voxelPoint(instance, 10, 19.5));
  await drag(pane, from, to);
  toolbarButton("Window").click();
  await painted();
  const centre = viewport().getCamera().focalPoint;
  out.stack = { index, centre: pixelOf(instance, centre), inverted: viewport().getProperties().invert, ...zoomAndPan(pane) };
  key("i");
  await until(() => viewport().getProperties().invert === true, "the stack inverted");
  await shot("panned");
  key("m");
  await viewportsShown(3, "the three planes");
  await settledBoxes(3);
  out.planes = $$(".viewport").map((p) => {
    const v = window.lumivane.viewportOf($(".viewport-element", p));
    return { plane: overlay(p, "top-right"), image: imageIndex(p), inverted: v.getProperties().invert, point: pixelOf(instance, v.getCamera().focalPoint),
      z: v.getCamera().focalPoint[2] };
  });
  out.sliceZ = instance.position[2];
  await shot("planes");
  $$(".viewport")[0].dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
  key("i");
  await until(() => window.lumivane.viewportOf($(".viewport-element", $$(".viewport")[0])).getProperties().invert === false, "the axial plane inverted back");
  await realKeys("s");
  await viewportsShown(1, "the stack again");
  await settledBoxes(1);
  pane = $(".viewport");
  out.back = { image: imageIndex(pane), inverted: viewport().getProperties().invert, ...zoomAndPan(pane) };
  await shot("back");
  // MPR, then another study from the Library: all three planes follow it.
  await realKeys("m");
  await viewportsShown(3, "the three planes");
  await realOpenFromLibrary(other.id);
  const following = () => viewportsReady(3) && panesShown().every((p) => p.text.includes("Quadrant phantom"));
  await until(following, () => "the planes of the other study; last seen " + JSON.stringify(panesShown()));
  await settledBoxes(3);
  out.otherPlanes = { panes: panesShown(), series: other.id, active: $(".series-item.on")?.dataset.series };
  await shot("other-planes");
  // The 3D view of the 12-bit CT, then the other study from the Library: the 3D view
  // follows it.
  await realOpenFromLibrary(series.id);
  // A study seen before comes back in its own layout.
  const allShow = (text) => $$(".viewport").length > 0 && viewportsReady($$(".viewport").length) && panesShown().every((p) => p.text.includes(text));
  await until(() => allShow("12-bit CT"), () => "the 12-bit CT again; last seen " + JSON.stringify(panesShown()));
  await realClick(centreOf(toolbarButton("3D")));
  const stage = await until(() => !$(".surface-panel").hidden && $(".surface-stage"), "the 3D view");
  await drawnWithin(stage, performance.now(), 30000);
  const volumeShown = () => ({ series: stage.dataset.series, volumes: window.lumivane.viewportOf(stage)?.getActors().map((a) => a.referencedId) ?? [],
    message: $(".surface-message").textContent });
  out.volumeBefore = volumeShown();
  await realOpenFromLibrary(other.id);
  await until(() => allShow("Quadrant phantom"), () => "the other study again; last seen " + JSON.stringify(panesShown()));
  out.otherAgain = panesShown();
  await until(() => volumeShown().volumes.some((v) => v.includes(other.id)), () => "the 3D view of the other study; last seen " + JSON.stringify(volumeShown()));
  await drawnWithin(stage, performance.now(), 30000);
  out.volumeAfter = volumeShown();
  await shot("other-volume");
  toolbarButton("3D").click();
  await until(() => $(".surface-panel").hidden, "the 3D view closed");
  return out;
}

Object.assign(acts, { volumeValues, pannedPlanes });
