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
  const scale = canvas.clientWidth / width;
  const shown = { left: left * scale, right: (right + 1) * scale, top: top * scale, bottom: (bottom + 1) * scale };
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
  const width = $(".viewport").getBoundingClientRect().width;
  await realClick(centreOf(toolbarButton("Report")));
  await until(() => Math.abs($(".viewport").getBoundingClientRect().width - width) > 20, "the viewport narrower with the Report panel");
  out.report = await measuredPicture("report");
  await realClick(centreOf(toolbarButton("Report")));
  await until(() => Math.abs($(".viewport").getBoundingClientRect().width - width) < 2, "the viewport wide again");
  out.reportClosed = await measuredPicture("report-closed");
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
  out.before = actors();
  // Whenever the message says the next volume loads: what the view holds then.
  out.whileLoading = [];
  const watch = new MutationObserver(() => {
    const message = $(".surface-message").textContent;
    if (message) out.whileLoading.push({ message, actors: actors() });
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

Object.assign(acts, { resizeAfterPlanes, compareStudyBefore, mprSeriesLeft, mprSeriesAgain, volumeBetweenStudies });
