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

async function volumeValues() {
  const out = { series: [] };
  await acceptNotice(out);
  await importFolders();
  await until(() => document.body.dataset.workspace === "ready", "the saved work");
  const all = (await window.lumivane.invoke("list_studies", {})).flatMap((s) => s.series);
  for (const name of VALUE_SERIES) {
    const series = all.find((s) => s.description === name);
    const pane = await openSeriesById(series.id);
    const { index } = imageIndex(pane);
    const instance = series.instances[index];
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

// The three planes from a stack panned so that the picture's middle lies past the image's
// right edge, then inverted: the planes go through the image point nearest the middle, in
// the inverted picture; inverted back in the axial plane, the stack comes back so.
async function pannedPlanes() {
  const out = {};
  await until(() => document.body.dataset.workspace === "ready", "the saved work");
  const series = (await window.lumivane.invoke("list_studies", {})).flatMap((s) => s.series).find((s) => s.description === "12-bit CT");
  const pane = await openSeriesById(series.id);
  const viewport = () => window.lumivane.viewportOf($(".viewport-element", pane));
  const { index } = imageIndex(pane);
  const instance = series.instances[index];
  // The Pan tool's drag: the image moves left and up under the pointer.
  toolbarButton("Pan").click();
  const from = clientPoint(pane, voxelPoint(instance, 60, 30));
  const to = clientPoint(pane, voxelPoint(instance, 10, 19.5));
  await drag(pane, from, to);
  toolbarButton("Window").click();
  await painted();
  const centre = viewport().getCamera().focalPoint;
  out.stack = { index, centre: pixelOf(instance, centre), inverted: viewport().getProperties().invert };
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
  key("s");
  await viewportsShown(1, "the stack again");
  out.back = { image: imageIndex($(".viewport")), inverted: window.lumivane.viewportOf($(".viewport-element", $(".viewport"))).getProperties().invert };
  return out;
}

Object.assign(acts, { volumeValues, pannedPlanes });
