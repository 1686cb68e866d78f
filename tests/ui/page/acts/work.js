// The acts of the user's work: the workspace files (backup, share, restore, open
// shared), the marks, key images and notes kept over starts, marks on the planes, the
// point marks' text, and each study's own layout.

const fileNotice = () => $('#banners .banner[data-action="workspace-files"]');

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

  // The share takes the phantom's study only: None, then its box.
  toolbarButton("Share…").click();
  await openDialog("Share the workspace");
  const boxes = $$("dialog[open] .study-choice input");
  const ticked = () => boxes.filter((b) => b.checked).map((b) => b.dataset.study);
  const saveOn = () => !dialogButton("Save encrypted file…").disabled;
  dialogButton("None").click();
  out.noneChosen = { ticked: ticked(), saveOn: saveOn() };
  dialogButton("All").click();
  out.allChosen = ticked();
  dialogButton("None").click();
  boxes.find((b) => b.dataset.study === phantom.id).click();
  out.oneChosen = { ticked: ticked(), saveOn: saveOn() };
  await shot("share-choice");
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
  out.refused = (await until(() => fileNotice()?.classList.contains("error") && fileNotice(), "the refusal")).textContent;
  out.refusedStudies = (await window.lumivane.invoke("list_studies", {})).length;
  report({ answer: "open", paths: [backupPath] });
  toolbarButton("Restore…").click();
  out.notice = (await until(() => !fileNotice()?.classList.contains("error") && fileNotice(), "the restore's answer")).textContent;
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

const markRows = () => $$(".work-panel .mark");
const marksShown = () => markRows().map((row) => [row.dataset.tool, $(".mark-label", row).textContent, $(".mark-value", row).textContent]);
const toolButton = (title) => $$(".marks-tools button").find((b) => b.textContent === title);

async function drawWith(title, count, draw) {
  toolButton(title).click();
  await draw();
  await until(() => markRows().length === count, title + " to be kept");
}

const distance = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);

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
  new MutationObserver((changes) => changes.forEach((c) => c.addedNodes.forEach((n) => toasts.push(n.textContent)))).observe($("#banners"), { childList: true });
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

// The program again after one saved mark was cut short: the other marks show, and the
// damaged one is named in a banner whose Discard takes it out of the saved work.
async function damagedMark() {
  const out = {};
  await until(() => document.body.dataset.workspace === "ready", "the saved work");
  const banner = await until(() => $$("#banners .banner").find((b) => b.dataset.action?.startsWith("damaged-record:")), "the damaged mark's banner");
  out.sentence = $(".banner-text", banner).textContent;
  out.offer = $(".banner-offer", banner)?.textContent ?? null;
  out.marks = (await window.lumivane.invoke("workspace_load", {})).annotations.length;
  await shot("damaged-mark");
  $(".banner-offer", banner).click();
  await until(() => !banner.isConnected, "the banner to go");
  out.damagedAfter = await window.lumivane.invoke("workspace_damaged", {});
  return out;
}

Object.assign(acts, { files, restoreBackup, openShared, marks, pointLabels, marksAgain, damagedMark, restore, restored, volumeMarks, layouts, layoutsAgain });
