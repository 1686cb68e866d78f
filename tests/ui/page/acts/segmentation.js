// The anatomy acts: a segmentation of a CT phantom against the test's segmentation
// service (a sphere answered as the liver), cancelled and then to its end, with its
// measurements; its overlay over the stack and the three planes against the route's
// mask and the sphere, its surface in the 3D view turned and zoomed; and a screening
// against the test's screening service, an organ outlined, and another study opened over
// MPR without the outline left over its planes.
// LUMIVANE_TEST.folders: the series' folder, the services' addresses and token.

const anatomyPanel = () => until(() => !$(".segmentation-panel").hidden && $(".segmentation-panel"), "the anatomy panel");
const statusLine = (panel) => $(".seg-status", panel);

async function openSegmentationSeries(images = 40) {
  const studies = await window.lumivane.invoke("list_studies", {});
  const series = studies.flatMap((s) => s.series).find((s) => s.modality === "CT" && s.instances.length === images);
  const pane = await openSeriesById(series.id);
  if ($(".segmentation-panel").hidden) toolbarButton("Anatomy").click();
  const panel = await anatomyPanel();
  await until(() => $$(".seg-choice", panel).length > 0, "the structures to choose");
  return { series, pane, panel };
}

function choose(panel, names) {
  for (const box of $$(".seg-choice input", panel)) {
    box.checked = names.includes(box.value);
    box.dispatchEvent(new Event("change", { bubbles: true }));
  }
}

// The status texts of the anatomy events of `seriesId` from now on.
function statusEvents(seriesId) {
  const seen = [];
  window.lumivane.listen("anatomy-status", (e) => e.seriesId === seriesId && seen.push([e.kind, e.text]));
  return seen;
}

// The saved segmentation of the series.
async function savedSegmentation(seriesId) {
  const workspace = await window.lumivane.invoke("workspace_load", {});
  return workspace.segmentations.find((s) => s.seriesId === seriesId) ?? null;
}

// The first start: the service set, the series imported, a run cancelled while the
// service holds its answer.
async function segmentationCancel() {
  const out = {};
  const [folder, service, token] = LUMIVANE_TEST.folders;
  await acceptNotice(out);
  await window.lumivane.invoke("settings_put", { name: "SEGMENTATION_URL", value: service });
  await window.lumivane.invoke("settings_put", { name: "SEGMENTATION_TOKEN", value: token });
  await importFolders([folder]);
  const { series, panel } = await openSegmentationSeries();
  out.choices = $$(".seg-choice input", panel).map((b) => b.value);
  const events = statusEvents(series.id);
  choose(panel, ["liver"]);
  $$("button", panel).find((b) => b.textContent === "Segment").click();
  await until(() => statusLine(panel).textContent.startsWith("Running TotalSegmentator"), () => "the run's status; last seen " + statusLine(panel).textContent);
  out.cancelShown = !$$("button", panel).find((b) => b.textContent === "Cancel").hidden;
  await shot("running");
  $$("button", panel).find((b) => b.textContent === "Cancel").click();
  await until(() => statusLine(panel).textContent === "Cancelled.", () => "the cancelled run; last seen " + statusLine(panel).textContent);
  out.status = statusLine(panel).textContent;
  // The user's own cancel is said in the muted colour of a note, not as a failure.
  out.cancelledAsFailure = statusLine(panel).classList.contains("error");
  out.cancelledColour = getComputedStyle(statusLine(panel)).color;
  await shot("cancelled");
  out.cancelHidden = $$("button", panel).find((b) => b.textContent === "Cancel").hidden;
  await until(() => events.some(([, text]) => text === null), "the run's last event");
  out.events = events;
  out.saved = await savedSegmentation(series.id);
  return out;
}

// A run to its end: the measurements in the table, each image a link to it.
async function segmentationTable() {
  const out = {};
  const { series, pane, panel } = await openSegmentationSeries();
  const events = statusEvents(series.id);
  choose(panel, ["liver", "spleen"]);
  $$("button", panel).find((b) => b.textContent === "Segment").click();
  await until(() => $$(".seg-structure", panel).length === 2, () => "the measurements; status " + statusLine(panel).textContent);
  out.events = events.slice();
  out.rows = tableRows(panel);
  out.record = await savedSegmentation(series.id);
  // The overlay drawn over the shown image, so that a refusal of its labels would be in
  // the status by now.
  await until(() => overlayAt(pane, 1, 1), "the overlay over the stack");
  out.statusAfterOverlay = statusLine(panel).textContent;
  await shot("table");
  const liver = $('.seg-structure[data-structure="liver"]', panel);
  const links = $$("button.link", liver);
  out.links = [];
  for (const link of links) {
    link.click();
    const want = Number(link.textContent) - 1;
    await until(() => imageIndex(pane)?.index === want, "image " + link.textContent);
    out.links.push([link.textContent, imageIndex(pane).index + 1]);
  }
  return out;
}

// The table of the structures shown: each row's structure, title and measurements.
const tableRows = (panel) => $$(".seg-structure", panel).map((s) => ({
  structure: s.dataset.structure, title: $(".seg-structure-head", s).textContent,
  measures: Object.fromEntries($$("dt", s).map((dt) => [dt.textContent, dt.nextElementSibling.textContent])) }));

// The labels shown over canvas point (x, y) of a pane: the overlay's colour there.
function overlayAt(pane, x, y) {
  const canvas = $(".label-overlay", pane);
  if (!canvas || canvas.hidden) return null;
  return Array.from(canvas.getContext("2d").getImageData(Math.floor(x), Math.floor(y), 1, 1).data);
}

// Whether any label is drawn over the pane.
function labelsDrawn(pane) {
  const canvas = $(".label-overlay", pane);
  if (!canvas || canvas.hidden || canvas.width === 0) return false;
  const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
  for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) return true;
  return false;
}

const LIVER_RGB = [221, 130, 101];
const coloured = (rgba) => !!rgba && rgba[3] > 0;

// The overlay over the stack against the route's mask, and over the three planes
// against the sphere; then the surface in the 3D view, turned and zoomed.
async function segmentationShown() {
  const out = {};
  const [, , , centreText, radiusText] = LUMIVANE_TEST.folders;
  const centre = centreText.split(",").map(Number), radius = Number(radiusText);
  const { series, pane, panel } = await openSegmentationSeries();
  // The program started again: the result the last sitting made, as that sitting listed it.
  await until(() => $$(".seg-structure", panel).length > 0, "the saved result");
  out.restoredRows = tableRows(panel);
  await shot("restored");
  choose(panel, ["liver"]);
  $$("button", panel).find((b) => b.textContent === "Segment").click();
  await until(() => $$(".seg-structure", panel).length === 1, "the measurements");
  // The status follows the measurements once the saved result is shown.
  await until(() => statusLine(panel).textContent === "Shown from the saved segmentation.", () => "the shown status; last seen " + statusLine(panel).textContent);
  out.status = statusLine(panel).textContent;
  const record = await savedSegmentation(series.id);
  const label = record.structures.findIndex((m) => m.id === "liver") + 1;
  // The image through the sphere's centre.
  const index = series.instances.findIndex((i) => Math.abs(i.position[2] - centre[2]) < 1.3);
  await viewportsShown(1, "the stack");
  $("input.slice-slider", pane).value = String(index);
  $("input.slice-slider", pane).dispatchEvent(new Event("input"));
  await waitForImage(pane, index);
  await until(() => overlayAt(pane, 1, 1), "the overlay over the stack");
  await painted();
  const response = await fetch(window.lumivane.imageUrl("/anatomy", { source: record.id, series: series.id, index, labels: String(label) }));
  const mask = new DataView(await response.arrayBuffer());
  const rows = mask.getUint32(0, true), columns = mask.getUint32(4, true);
  const instance = series.instances[index];
  const viewport = window.lumivane.viewportOf($(".viewport-element", pane));
  const world = (r, c) => [0, 1, 2].map((i) => instance.position[i] + c * instance.spacing[1] * instance.orientation[i] + r * instance.spacing[0] * instance.orientation[3 + i]);
  out.stack = [];
  for (const [r, c] of [[Math.round(rows / 2), Math.round(columns / 2)], [2, 2], [rows - 3, columns - 3], [Math.round(rows / 2), 5], [Math.round(rows / 2) + 10, Math.round(columns / 2) - 10]]) {
    const [x, y] = viewport.worldToCanvas(world(r, c));
    out.stack.push({ pixel: [r, c], mask: mask.getUint8(8 + r * columns + c), shown: overlayAt(pane, x, y) });
  }
  out.maskSize = [rows, columns];
  await shot("stack");
  // Hidden, then shown again.
  const box = $('.seg-structure[data-structure="liver"] input[type=checkbox]', panel);
  box.click();
  await painted();
  const [cx, cy] = viewport.worldToCanvas(world(Math.round(rows / 2), Math.round(columns / 2)));
  out.hidden = overlayAt(pane, cx, cy);
  box.click();
  await painted();
  out.shownAgain = overlayAt(pane, cx, cy);
  // The liver's own opacity: fully opaque, then back to where it was.
  const strength = $('.seg-structure[data-structure="liver"] input[type=range]', panel);
  const opacityBefore = strength.value;
  strength.value = "100";
  strength.dispatchEvent(new Event("input"));
  await painted();
  out.opaque = overlayAt(pane, cx, cy);
  strength.value = opacityBefore;
  strength.dispatchEvent(new Event("input"));
  await painted();
  out.opacityBefore = Number(opacityBefore);

  // The planes: points along each pane's middle row, inside or outside the sphere by a
  // margin, against what the overlay shows there.
  toolbarButton("MPR").click();
  await viewportsShown(3, "the three planes");
  await until(() => $$(".viewport").every((p) => overlayAt(p, 1, 1)), "the overlays over the planes");
  await painted();
  out.planes = [];
  for (const plane of $$(".viewport")) {
    const vp = window.lumivane.viewportOf($(".viewport-element", plane));
    const element = $(".viewport-element", plane);
    const [fx, fy] = vp.worldToCanvas(vp.getCamera().focalPoint);
    let inside = 0, outside = 0, wrong = [];
    for (let x = 2; x < element.clientWidth - 2; x += 3) {
      const p = vp.canvasToWorld([x + 0.5, fy + 0.5]);
      const d = Math.hypot(p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]);
      const shown = coloured(overlayAt(plane, x, fy));
      if (d < radius - 4) shown ? ++inside : wrong.push([x, d, shown]);
      else if (d > radius + 4) !shown ? ++outside : wrong.push([x, d, shown]);
    }
    out.planes.push({ name: $(".overlay.top-right", plane).textContent, inside, outside, wrong: wrong.slice(0, 5), focus: [fx, fy] });
  }
  await shot("planes");

  // The 3D view of the surface.
  $$("button", panel).find((b) => b.textContent === "3D view").click();
  const opened = await until(() => !$(".surface-panel").hidden && performance.now(), "the 3D view");
  const stage = await until(() => $(".surface-stage").dataset.surfaces !== undefined && $(".surface-stage"), () => "the surfaces; " + $(".surface-message").textContent);
  out.surfaces = stage.dataset.surfaces;
  out.surfacesDrawnAfter = await drawnWithin(stage, opened, 15000);
  const meshes = await fetch(window.lumivane.imageUrl("/anatomy", { source: record.id, surfaces: `${label}:${LIVER_RGB.join(".")}` }));
  const body = new DataView(await meshes.arrayBuffer());
  const vertices = body.getUint32(8, true);
  const low = [Infinity, Infinity, Infinity], high = [-Infinity, -Infinity, -Infinity];
  for (let v = 0; v < vertices; ++v) {
    for (let i = 0; i < 3; ++i) {
      const value = body.getFloat32(16 + 12 * v + 4 * i, true);
      low[i] = Math.min(low[i], value);
      high[i] = Math.max(high[i], value);
    }
  }
  out.surfaceBox = { low, high };
  await sleep(500);
  await painted();
  const surface = window.lumivane.viewportOf(stage);
  const box3d = stage.getBoundingClientRect();
  const middle = { x: box3d.left + box3d.width / 2, y: box3d.top + box3d.height / 2 };
  await shot("surface");
  const before = surface.getCamera();
  const element3d = stage;
  mouseAt("mousemove", element3d, middle, 0);
  mouseAt("mousedown", element3d, middle, 1);
  for (let i = 1; i <= 8; ++i) mouseAt("mousemove", document, { x: middle.x + 10 * i, y: middle.y }, 1);
  mouseAt("mouseup", document, { x: middle.x + 80, y: middle.y }, 0);
  await painted();
  const turned = surface.getCamera();
  element3d.dispatchEvent(new WheelEvent("wheel", { deltaY: -300, clientX: middle.x, clientY: middle.y, bubbles: true, cancelable: true }));
  await sleep(300);
  await painted();
  const zoomed = surface.getCamera();
  const angle = (a, b) => Math.acos(Math.max(-1, Math.min(1, a[0] * b[0] + a[1] * b[1] + a[2] * b[2]))) * 180 / Math.PI;
  out.turnDegrees = angle(before.viewPlaneNormal, turned.viewPlaneNormal);
  out.zoom = { before: turned.parallelScale, after: zoomed.parallelScale, distanceBefore: Math.hypot(...turned.position.map((v, i) => v - turned.focalPoint[i])),
    distanceAfter: Math.hypot(...zoomed.position.map((v, i) => v - zoomed.focalPoint[i])) };
  await shot("turned");
  await leaveInStack();
  return out;
}

// The screening: organs and findings, the top finding's organ outlined where it is
// largest over the liver segmented a moment before, which stays in the panel and on the
// image; another organ outlined from the list.
async function segmentationScreen() {
  const out = {};
  const [, , , , , screening, mrFolder] = LUMIVANE_TEST.folders;
  await window.lumivane.invoke("settings_put", { name: "ORVEX_URL", value: screening });
  const { series, pane, panel } = await openSegmentationSeries();
  // Segment pressed with nothing ticked says why; the sentence goes once a structure is.
  choose(panel, []);
  await realClick(centreOf($$("button", panel).find((b) => b.textContent === "Segment")));
  out.noneChosen = await until(() => statusLine(panel).textContent, "what Segment says with nothing ticked", 5000).catch(() => "");
  out.noneChosenAsFailure = statusLine(panel).classList.contains("error");
  await shot("none-chosen");
  await realClick(centreOf($('.seg-choice input[value="liver"]', panel)));
  await until(() => $('.seg-choice input[value="liver"]', panel).checked, "the liver ticked");
  out.afterTicked = statusLine(panel).textContent;
  $$("button", panel).find((b) => b.textContent === "Segment").click();
  await until(() => $$(".seg-structure", panel).length === 1 && statusLine(panel).textContent.endsWith("."), () => "the segmentation; status " + statusLine(panel).textContent);
  const events = statusEvents(series.id);
  $$("button", panel).find((b) => b.textContent === "Screen with ORVEX").click();
  await until(() => $$(".seg-organ", panel).length > 0, () => "the screening; status " + $$(".seg-status", panel)[1].textContent);
  out.events = events.slice();
  out.organs = $$(".seg-organ", panel).map((o) => ({ id: o.dataset.organ, text: o.textContent, on: !!$(".organ.on", o) }));
  out.findings = $$(".seg-findings tbody tr", panel).map((tr) => $$("td", tr).map((td) => td.textContent));
  const top = out.organs.find((o) => o.on);
  const topLargest = (await window.lumivane.invoke("anatomy_saved", {})).orvexScreens[0].organs.find((o) => o.id === top.id).largestImage;
  await until(() => imageIndex(pane)?.index === topLargest - 1, "the top organ's largest image");
  await until(() => overlayAt(pane, 1, 1), "the outline");
  await painted();
  out.topImage = [imageIndex(pane).index + 1, topLargest];
  // The outline's colour where the top finding's organ is largest, and the liver's
  // pixels beside it: the segmentation is still drawn.
  const canvas = $(".label-overlay", pane);
  const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
  const near = (i, rgb) => rgb.every((v, k) => Math.abs(pixels[i + k] - v) <= 3);
  out.outline = [0, 0, 0, 0];
  out.liverPixels = 0;
  for (let i = 0; i < pixels.length; i += 4) {
    if (pixels[i + 3] === 0) continue;
    if (near(i, [255, 196, 64]) && !out.outline[3]) out.outline = Array.from(pixels.slice(i, i + 4));
    if (near(i, LIVER_RGB)) out.liverPixels += 1;
  }
  out.beside = { structures: $$(".seg-structure", panel).map((s) => s.dataset.structure), status: statusLine(panel).textContent };
  await shot("screening");
  const other = $$(".seg-organ", panel).find((o) => !$(".organ.on", o));
  $(".organ", other).click();
  const organs = (await window.lumivane.invoke("anatomy_saved", {})).orvexScreens[0].organs;
  const largest = organs.find((o) => o.id === other.dataset.organ).largestImage;
  await until(() => imageIndex(pane)?.index === largest - 1, "the organ's largest image");
  out.outlinedImage = imageIndex(pane).index + 1;
  out.largest = largest;
  out.nowOn = $$(".seg-organ", panel).filter((o) => $(".organ.on", o)).map((o) => o.dataset.organ);
  await shot("outlined");

  // An MR is refused, and the refusal goes once the CT is in view again; the MR leaves the
  // library as it came, so that the next act finds it as it was.
  const imported = await window.lumivane.invoke("import_paths", { paths: [mrFolder] });
  const mr = (await window.lumivane.invoke("list_studies", {})).find((s) => s.id === imported.studyIds[0]).series[0];
  // MPR with the outline over its planes, then the MR's study opened from the Library by
  // real clicks: every plane shows the MR, and no outline of the CT is left over any.
  await realClick(centreOf(toolbarButton("MPR")));
  await viewportsShown(3, "the three planes");
  await until(() => $$(".viewport").filter((p) => labelsDrawn(p)).length >= 2, "the outline over the planes");
  out.planesBefore = $$(".viewport").map((p) => ({ text: overlay(p, "top-left"), labels: labelsDrawn(p) }));
  await realOpenFromLibrary(mr.id);
  await until(() => viewportsReady(3) && $$(".viewport").every((p) => overlay(p, "top-left").includes("MR ·")),
    () => "the MR's planes; last seen " + JSON.stringify($$(".viewport").map((p) => overlay(p, "top-left"))));
  await painted();
  out.planesAfter = $$(".viewport").map((p) => ({ text: overlay(p, "top-left"), labels: labelsDrawn(p) }));
  // The panel follows: nothing of the CT's results, nor a link into the CT's images.
  await sleep(500);
  out.mrPanel = panelShows(panel);
  await shot("other-study");
  $$("button", panel).find((b) => b.textContent === "Screen with ORVEX").click();
  out.mrRefusal = (await until(() => { const line = $$(".seg-status", panel)[1]; return line.classList.contains("error") && line; }, "the screening's refusal")).textContent;
  // Back to the CT from the Library: its saved results, as opening it fresh shows them.
  await realOpenFromLibrary(series.id);
  await modalityShown("CT");
  // Waited for within bounds: what the panel shows is checked by the driver.
  await until(() => $$(".seg-structure", panel).length > 0 && $$(".seg-organ", panel).length > 0, "the CT's saved results", 10000).catch(() => {});
  out.afterCt = $$(".seg-status", panel)[1].textContent;
  out.ctPanel = panelShows(panel);
  await shot("back-to-ct");

  // A segmentation of the CT still running when the MR is opened: the MR's panel says
  // nothing of it and offers no cancel of it; its result, saved meanwhile, is shown once
  // the CT is opened again.
  const savedBefore = (await savedSegmentation(series.id)).id;
  const running = statusEvents(series.id);
  choose(panel, ["liver", "kidney_left"]);
  await realClick(centreOf($$("button", panel).find((b) => b.textContent === "Segment")));
  await until(() => statusLine(panel).textContent.startsWith("Running TotalSegmentator"), () => "the CT's run; last seen " + statusLine(panel).textContent);
  await realOpenFromLibrary(mr.id);
  await modalityShown("MR");
  await painted();
  out.mrDuringRun = panelShows(panel);
  await shot("other-study-during-run");
  await until(() => running.some(([, text]) => text === null), "the CT's run to end", 60000);
  await sleep(500);
  out.mrAfterRun = panelShows(panel);
  out.savedByRun = [savedBefore, (await savedSegmentation(series.id))?.id ?? null];
  await realOpenFromLibrary(series.id);
  await modalityShown("CT");
  await until(() => $$(".seg-structure", panel).length > 0 && $$(".seg-organ", panel).length > 0, "the CT's run's result", 10000).catch(() => {});
  out.ctAfterRun = panelShows(panel);
  await window.lumivane.invoke("remove_study", { id: imported.studyIds[0] });
  await openSeriesById(series.id);
  return out;
}

// What the anatomy panel shows: the structures listed, the screening's organs and
// findings, the image links, the two status lines and whether a cancel is offered.
function panelShows(panel) {
  return {
    structures: $$(".seg-structure", panel).map((s) => s.dataset.structure),
    organs: $$(".seg-organ", panel).map((o) => o.dataset.organ),
    findings: $$(".seg-findings tbody tr", panel).length,
    links: $$("button.link", panel).map((b) => b.textContent),
    status: statusLine(panel).textContent,
    screenStatus: $$(".seg-status", panel)[1].textContent,
    cancel: !$$("button", panel).find((b) => b.textContent === "Cancel").hidden,
  };
}

// Every pane showing a series of `modality`, ready.
const modalityShown = (modality) => until(() => viewportsReady($$(".viewport").length) && $$(".viewport").every((p) => overlay(p, "top-left").includes(modality + " ·")),
  () => "the " + modality + " shown; last seen " + JSON.stringify($$(".viewport").map((p) => overlay(p, "top-left"))));

// The assistant asked to show the liver, then the liver and the whole scan in 3D, and to
// screen the abdomen: each routed to its viewer tool by the test's decisions service and
// answered with its sentence.
async function segmentationAssistant() {
  const out = {};
  const [, , , , , , gateway, key] = LUMIVANE_TEST.folders;
  for (const [name, value] of [["HALVORIX_AI_URL", gateway], ["HALVORIX_API_KEY", key], ["VELTRA_PROVIDER", "halvorix"],
    ["AI_MODE", "cloud"]]) {
    await window.lumivane.invoke("settings_put", { name, value });
  }
  const { series, pane } = await openSegmentationSeries();
  const heard = [], calls = [];
  window.lumivane.listen("chat-event", (event) => heard.push(event));
  window.lumivane.listen("chat-idle", () => heard.push("idle"));
  window.lumivane.listen("viewer-tool", (call) => calls.push({ name: call.name, args: call.args }));
  toolbarButton("Assistant").click();
  await until(() => !chatPanel().hidden && $(".chat-problem", chatPanel()).hidden && $(".chat-status", chatPanel()).textContent, "the assistant set up");
  out.turns = [];
  // What the 3D view holds: the surfaces by label, its actors' kinds, its message.
  const view3d = () => {
    const stage = $(".surface-stage");
    if (!stage || $(".surface-panel").hidden) return null;
    return { surfaces: stage.dataset.surfaces ?? null, actors: window.lumivane.viewportOf(stage).getActors().map((a) => a.actor.getClassName()),
      message: $(".surface-message").textContent };
  };
  for (const message of ["show me the liver", "show the liver in 3D", "show this scan in 3D", "screen this CT"]) {
    heard.length = 0;
    calls.length = 0;
    sayToAssistant(message);
    await turnOver(heard, "the answer to " + message);
    out.turns.push({ message, answer: lastAnswer()?.textContent ?? null, calls: calls.slice(),
      routes: heard.filter((e) => e.type === "route").map((e) => e.route), image: imageIndex(pane)?.index + 1, view3d: view3d() });
    await painted();
    await shot(message.toLowerCase().replaceAll(" ", "-"));
  }
  const saved = await window.lumivane.invoke("anatomy_saved", {});
  out.segmentation = saved.segmentations.find((s) => s.seriesId === series.id);
  out.screening = saved.orvexScreens.find((s) => s.seriesId === series.id);
  return out;
}

// The saved segmentation's row in the library's catalogue damaged (cut short, as a
// faulty disk leaves it): the series' screening still shows, the damaged segmentation is
// named in a banner, and its Discard takes it out of the saved work.
async function segmentationSavedUnreadable() {
  const out = {};
  const { panel } = await openSegmentationSeries();
  const banner = await until(() => $$("#banners .banner").find((b) => b.dataset.action?.startsWith("damaged-record:segmentations:")),
    "the damaged segmentation's banner", 15000);
  await until(() => $$(".seg-organ", panel).length > 0, "the screening's organs");
  out.sentence = $(".banner-text", banner).textContent;
  out.offer = $(".banner-offer", banner)?.textContent ?? null;
  out.organs = $$(".seg-organ", panel).length;
  out.structures = $$(".seg-structure", panel).length;
  out.failure = statusLine(panel).classList.contains("error");
  await shot("unreadable");
  // The banner leaves the assistant's message box and Send usable: a real click in the
  // box and real keys type the words there, none of them taken as a viewer shortcut.
  if (chatPanel().hidden) toolbarButton("Assistant").click();
  const input = await until(() => !chatPanel().hidden && $(".chat-input", chatPanel()), "the assistant");
  // Clicked near its lower right corner, the corner the messages once lay over.
  const box = input.getBoundingClientRect();
  // The series may come back in the layout it was left in: the keys must not change it.
  const panesBefore = $$(".viewport").length;
  await realClick({ x: box.right - 40, y: box.bottom - 10 });
  await realType("mri");
  const send = $(".chat-send", chatPanel());
  out.typed = { value: input.value, focused: document.activeElement === input,
    panesKept: $$(".viewport").length === panesBefore,
    sendReached: send.contains(document.elementFromPoint(centreOf(send).x, centreOf(send).y)) };
  await shot("unreadable-assistant");
  input.value = "";
  $(".banner-offer", banner).click();
  await until(() => !banner.isConnected, "the banner to go");
  out.damagedAfter = await window.lumivane.invoke("workspace_damaged", {});
  return out;
}

// Whether this version can download a pack of `kind` that is not here yet.
async function downloadableKind(kind) {
  const status = await window.lumivane.invoke("local_models_get", {});
  return status.packs.some((p) => p.kind === kind && p.supported && !p.downloadRefusal && p.state !== "installed");
}

// The AI mode chosen on Settings › AI by its card, then the viewer shown again.
async function chooseAiMode(mode) {
  document.querySelector('[data-screen="ai"]').click();
  const card = await until(() => $(`.mode-card[data-mode="${mode}"]`), "the mode " + mode);
  await realClick(centreOf(card));
  await until(() => $(`.mode-card[data-mode="${mode}"]`).classList.contains("on"), "the mode " + mode + " chosen");
  document.querySelector('[data-screen="viewer"]').click();
}

// Marks, Report, Scan review, Assistant and Anatomy opened in turn in a window 1,440
// wide: every panel open lies within the window beside the viewports (the oldest folds
// where the row has no room), the anatomy's close button in view. Then the panels as
// they were, and the window.
async function fivePanels() {
  const size = { width: window.innerWidth, height: window.innerHeight };
  report({ resize: { width: 1440, height: 900 } });
  await until(() => window.innerWidth === 1440 && window.innerHeight === 900, "the window at 1440x900");
  const panels = { Marks: ".work-panel", Report: ".report-panel", Review: ".review-panel", Assistant: ".chat-panel", Anatomy: ".segmentation-panel" };
  const open = (name) => !$(panels[name]).hidden;
  if (open("Anatomy")) toolbarButton("Anatomy").click();
  for (const name of Object.keys(panels)) {
    if (!open(name)) toolbarButton(name).click();
    await until(() => open(name), "the panel " + name);
    await painted();
  }
  await sleep(300);
  const row = $(".viewer-body").getBoundingClientRect();
  const out = {
    open: Object.keys(panels).filter(open),
    cut: Object.keys(panels).filter((name) => open(name) && $(panels[name]).getBoundingClientRect().right > Math.min(row.right, window.innerWidth) + 0.5),
    closeInView: $(".segmentation-panel .panel-head .close").getBoundingClientRect().right <= window.innerWidth,
  };
  await shot("five-panels");
  for (const name of ["Report", "Review", "Assistant"]) if (open(name)) toolbarButton(name).click();
  if (!open("Marks")) toolbarButton("Marks").click();
  if (!open("Anatomy")) toolbarButton("Anatomy").click();
  report({ resize: size });
  await until(() => window.innerWidth === size.width && window.innerHeight === size.height, "the window as it was");
  await painted();
  return out;
}

// The series opened again after its screening: the saved segmentation's structures and
// the screening's organs both come back. Then, on this computer with no model for it, a
// run says what the user can do, and that goes once Cloud is chosen again.
async function segmentationReopened() {
  const out = {};
  const { pane, panel } = await openSegmentationSeries();
  await until(() => $$(".seg-structure", panel).length > 0 && $$(".seg-organ", panel).length > 0,
    () => "the saved results; structures " + $$(".seg-structure", panel).length + ", organs " + $$(".seg-organ", panel).length);
  await until(() => overlayAt(pane, 1, 1), "the structures drawn");
  out.reopened = { structures: $$(".seg-structure", panel).map((s) => s.dataset.structure), organs: $$(".seg-organ", panel).map((o) => o.dataset.organ),
    outlined: $$(".organ.on", panel).length, findings: $$(".seg-findings tbody tr", panel).length };
  await painted();
  await shot("reopened");

  out.fit = await fivePanels();

  out.downloadable = { segmentation: await downloadableKind("segmentation"), assistant: await downloadableKind("assistant") };
  await chooseAiMode("local");
  const line = statusLine(await anatomyPanel());
  choose(panel, ["pancreas"]);
  $$("button", panel).find((b) => b.textContent === "Segment").click();
  await until(() => line.classList.contains("error"), () => "the local run's refusal; last seen " + line.textContent);
  out.localRefusal = line.textContent;
  toolbarButton("Assistant").click();
  const problem = await until(() => { const p = $(".chat-problem"); return !p.hidden && p.textContent && p; }, "the assistant's sentence");
  out.assistantSentence = problem.textContent;
  // Voice mode, which needs the cloud, refused by its orb.
  const voiceError = () => { const e = $(".voice-error", chatPanel()); return e.hidden ? "" : e.textContent; };
  // Pressed again, as a person would, when the first press brings nothing within 10 s: on
  // a loaded machine a press made while the panel still reads the mode it was opened in
  // has now and then been left without its refusal.
  await realClick(centreOf($(".voice-orb", chatPanel())));
  out.voiceLocal = await until(voiceError, "voice mode's refusal", 10000).catch(async () => {
    out.voicePressedAgain = true;
    await realClick(centreOf($(".voice-orb", chatPanel())));
    return until(voiceError, "voice mode's refusal");
  });
  await shot("local-refusal");
  // Cloud chosen in Settings › AI, the assistant left open: back in the viewer, neither
  // refusal stays.
  await chooseAiMode("cloud");
  await until(() => line.textContent === "", () => "the refusal cleared with the mode; last seen " + line.textContent);
  out.afterCloud = line.textContent;
  out.voiceAfterCloud = await until(() => voiceError() === "" && "gone", "voice mode's refusal gone", 10000).then(() => "", voiceError);
  await shot("cloud-again");
  toolbarButton("Assistant").click();
  return out;
}

// A new start with the Anatomy panel closed: the series' saved segmentation is drawn over
// it as the panel's settings say (every structure shown), without the panel. Then local
// mode chosen while a cloud segmentation runs stops it, and the panel says why as a note,
// also when another study was opened meanwhile and the series is shown again.
async function segmentationLocalStop() {
  const out = {};
  await until(() => document.body.dataset.workspace === "ready", "the saved work");
  await window.lumivane.invoke("import_paths", { paths: [LUMIVANE_TEST.folders[6]] });
  const studies = await window.lumivane.invoke("list_studies", {});
  const ct = studies.flatMap((s) => s.series).find((s) => s.modality === "CT" && s.instances.length === 40);
  const mrStudy = studies.find((s) => s.modalities.includes("MR"));
  const mr = mrStudy.series[0];
  const pane = await openSeriesById(ct.id);
  // At the image through the liver's centre, wherever the series was left.
  const centre = LUMIVANE_TEST.folders[3].split(",").map(Number);
  const index = ct.instances.findIndex((i) => Math.abs(i.position[2] - centre[2]) < 1.3);
  $("input.slice-slider", pane).value = String(index);
  $("input.slice-slider", pane).dispatchEvent(new Event("input"));
  await waitForImage(pane, index);
  out.drawnClosed = await until(() => labelsDrawn(pane) && "drawn", "the saved structures drawn", 20000).catch(() => "not drawn");
  out.panelClosed = $(".segmentation-panel").hidden;
  await shot("drawn-closed");
  const { panel } = await openSegmentationSeries();
  const line = statusLine(panel);
  const cancel = () => $$("button", panel).find((b) => b.textContent === "Cancel");
  const runPancreas = async () => {
    choose(panel, ["pancreas"]);
    $$("button", panel).find((b) => b.textContent === "Segment").click();
    await until(() => line.textContent.startsWith("Running TotalSegmentator"), () => "the run's status; last seen " + line.textContent);
  };
  const said = () => ({ text: line.textContent, failure: line.classList.contains("error"), colour: getComputedStyle(line).color });
  await runPancreas();
  await chooseAiMode("local");
  await until(() => cancel().hidden && line.textContent !== "" && !line.textContent.startsWith("Running"), () => "the run's end; last seen " + line.textContent, 30000);
  await painted();
  out.stayed = said();
  await shot("local-stop");
  await chooseAiMode("cloud");
  await runPancreas();
  const events = statusEvents(ct.id);
  await openSeriesById(mr.id);
  await chooseAiMode("local");
  // The run's end is heard while the MR is shown; the CT shown again says it.
  await until(() => events.some(([, text]) => text === null), "the run's last event", 30000);
  await sleep(1000);
  await openSeriesById(ct.id);
  await until(() => line.textContent !== "", () => "the sentence with the CT again", 15000).catch(() => {});
  await painted();
  out.away = said();
  await shot("local-stop-away");
  await chooseAiMode("cloud");
  if (!$(".segmentation-panel").hidden) toolbarButton("Anatomy").click();
  await window.lumivane.invoke("remove_study", { id: mrStudy.id });
  return out;
}

// A session with the anatomy overlays, in a library of its own, on a CT as large as a
// reader's (its image count the last of the folders): the liver segmented, then shown
// over the stack and the three planes and its surface in the 3D view, and each closed
// again, five times, between two runs of cine at 20 fps; the driver reads the web
// process's memory at each "memory" line (viewer_input.py), and the volume textures left
// on the GPU after each round and the GL buffers live before the 3D view opens and after
// it closes are kept for the check.
async function segmentationSession() {
  const out = { rounds: [] };
  const [folder, service, token, , , , images] = LUMIVANE_TEST.folders;
  await acceptNotice(out);
  await window.lumivane.invoke("settings_put", { name: "SEGMENTATION_URL", value: service });
  await window.lumivane.invoke("settings_put", { name: "SEGMENTATION_TOKEN", value: token });
  await importFolders([folder]);
  const { series, pane, panel } = await openSegmentationSeries(Number(images));
  choose(panel, ["liver"]);
  $$("button", panel).find((b) => b.textContent === "Segment").click();
  await until(() => $$(".seg-structure", panel).length > 0 && overlayAt(pane, 1, 1), () => "the liver drawn; status " + statusLine(panel).textContent);
  // The stack at the image through the sphere's centre.
  const centre = LUMIVANE_TEST.folders[3].split(",").map(Number);
  const index = series.instances.findIndex((i) => Math.abs(i.position[2] - centre[2]) < 1.3);
  const atCentre = async (stack) => {
    $("input.slice-slider", stack).value = String(index);
    $("input.slice-slider", stack).dispatchEvent(new Event("input"));
    await waitForImage(stack, index);
    return window.lumivane.viewportOf($(".viewport-element", stack)).worldToCanvas(centre);
  };
  const liver = () => $('.seg-structure[data-structure="liver"] input[type=checkbox]', panel);
  liver().click();
  await painted();
  cineAt20();
  const textures = liveVolumeTextures();
  const buffers = liveGlBuffers();
  await sleep(1500);
  out.before = await steadyCineRate(pane);
  report({ log: "memory overlays before" });
  for (let round = 0; round < 5; ++round) {
    const stack = $(".viewport");
    const middle = await atCentre(stack);
    liver().click();
    await until(() => coloured(overlayAt(stack, ...middle)), "the liver over the stack");
    toolbarButton("MPR").click();
    await viewportsShown(3, "the three planes");
    await until(() => $$(".viewport").every((p) => overlayAt(p, 1, 1)), "the overlays over the planes");
    toolbarButton("Stack").click();
    await viewportsShown(1, "the stack");
    await waitForImage($(".viewport"));
    const buffersBefore3d = buffers();
    $$("button", panel).find((b) => b.textContent === "3D view").click();
    const opened = await until(() => !$(".surface-panel").hidden && performance.now(), "the 3D view");
    const stage = await until(() => $(".surface-stage").dataset.surfaces !== undefined && $(".surface-stage"), () => "the surfaces; " + $(".surface-message").textContent);
    const surfaces = stage.dataset.surfaces;
    await drawnWithin(stage, opened, 15000);
    toolbarButton("3D").click();
    await until(() => $(".surface-panel").hidden, "the 3D view closed");
    const buffersAfter3d = buffers();
    const back = $(".viewport");
    const middleAgain = await atCentre(back);
    liver().click();
    await painted();
    out.rounds.push({ surfaces, hidden: !coloured(overlayAt(back, ...middleAgain)), textures: textures(), buffers3d: [buffersBefore3d, buffersAfter3d] });
    await roundSettled("overlays ", round + 1);
  }
  out.after = await sessionEnd("overlays ", out.before);
  await shot("after");
  return out;
}

Object.assign(acts, { segmentationLocalStop, segmentationCancel, segmentationTable, segmentationShown, segmentationScreen, segmentationAssistant,
  segmentationSavedUnreadable, segmentationReopened, segmentationSession });
