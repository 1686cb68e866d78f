// The library's acts: an import by a drop, its progress and summary, the care of the
// studies (an import cancelled, an export, a removal), and the page's one message area
// as the library's actions fill it.

async function library() {
  const out = {};
  await acceptNotice(out);
  const progress = [];
  window.lumivane.listen("import-progress", (p) => progress.push(p));
  // The user drops the two folders on the library.
  const transfer = new DataTransfer();
  transfer.setData("text/uri-list", LUMIVANE_TEST.folders.map((f) => "file://" + encodeURI(f)).join("\r\n"));
  $("#library-screen").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  // A quick import may end before its progress panel comes: the summary is what it shows,
  // and the panel never comes beside it.
  const panel = $(".import-progress"), summary = $(".import-summary");
  const beside = new MutationObserver(() => (out.panelBesideSummary ||= !panel.hidden && !summary.hidden));
  for (const shown of [panel, summary]) beside.observe(shown, { attributes: true, attributeFilter: ["hidden"] });
  await until(() => !summary.hidden, "the import summary");
  out.summary = $(".import-summary .summary-line").textContent;
  out.issues = $$(".import-summary tbody tr").map((row) => $$("td", row).map((cell) => cell.textContent));
  out.progress = progress;
  await until(() => $$("#studies img").length > 0 && $$("#studies img").every((img) => img.complete), "the thumbnails");
  out.thumbs = $$("#studies img").map((img) => img.naturalWidth);
  out.studies = $$("#studies .study").length;
  out.captions = $$("#studies figcaption").map((c) => c.textContent);
  // The summary and card the start laid out out of sight are gone.
  out.warmUpLeft = $$(".layout-warm-up").length;
  return out;
}

// The library's own care of its studies: an import cancelled from its progress bar, an
// export through the save dialog, and a removal refused then confirmed in the page's own
// dialog.
async function manage() {
  const out = {};
  const [big, exportPath] = LUMIVANE_TEST.folders;
  const toasts = [];
  new MutationObserver((changes) => changes.forEach((c) => c.addedNodes.forEach((n) => toasts.push(n.textContent))))
      .observe($("#banners"), { childList: true });
  const images = (studies) => studies.flatMap((s) => s.series).reduce((n, s) => n + s.frameCount, 0);
  // The program comes back on the viewer; the user goes to the library.
  await until(() => document.body.dataset.workspace === "ready", "the saved work");
  document.querySelector('[data-screen="library"]').click();
  const before = await window.lumivane.invoke("list_studies", {});
  out.imagesBefore = images(before);

  // The import is long enough that its progress panel comes well before its end; the user
  // cancels there.
  const transfer = new DataTransfer();
  transfer.setData("text/uri-list", "file://" + encodeURI(big));
  $("#library-screen").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  await until(() => !$(".import-progress").hidden, "the progress panel");
  out.progressText = $(".import-progress .progress-label").textContent;
  $(".import-progress button").click();
  const importBanner = await until(() => $(".import-progress").hidden && $('#banners .banner[data-action="import"]'), "the cancelled import");
  out.cancelSummary = importBanner.textContent;
  out.imagesAfterCancel = images(await window.lumivane.invoke("list_studies", {}));

  // Export: the save dialog answers the test's path.
  toasts.length = 0;  // the cancelled import's message came before
  report({ answer: "save", path: exportPath });
  const study = await until(() => $("#studies .study"), "a study");
  out.exported = study.dataset.study;
  $$("button", study).find((b) => b.textContent === "Export…").click();
  await until(() => toasts.length > 0, "the export's answer");
  out.exportToast = toasts.shift();

  // Remove: refused once, then confirmed, in the page's own dialog.
  const removeButton = () => $$("button", $(`#studies .study[data-study="${CSS.escape(out.exported)}"]`)).find((b) => b.textContent === "Remove");
  removeButton().click();
  out.question = $(".modal-body", await openDialog("Remove study")).textContent;
  out.removed = (await window.lumivane.invoke("list_studies", {})).find((s) => s.id === out.exported);
  out.questionFocus = document.activeElement.textContent;
  dialogButton("Cancel").click();
  await until(() => !$("dialog[open]"), "the question to go");
  await sleep(500);
  out.keptAfterNo = (await window.lumivane.invoke("list_studies", {})).some((s) => s.id === out.exported);
  removeButton().click();
  await openDialog("Remove study");
  await shot("question");
  dialogButton("Remove").click();
  await until(() => !$(`#studies .study[data-study="${CSS.escape(out.exported)}"]`), "the study to go");
  out.removeToast = await until(() => toasts.find((t) => t.includes("removed")), "the removal's answer");
  out.studiesAfter = (await window.lumivane.invoke("list_studies", {})).map((s) => s.id);
  out.studiesBefore = before.map((s) => s.id);
  return out;
}

// The page's one message area: the failures of two actions stack there, a failure
// again shows once, an action begun again takes its old failure away, a message closes
// by its control, and information goes by itself.
async function messages() {
  const out = {};
  const [notArchive, file, exportPath] = LUMIVANE_TEST.folders;
  await until(() => document.body.dataset.workspace === "ready", "the saved work");
  document.querySelector('[data-screen="library"]').click();
  const shown = () => $$(".banner").map((b) => ({ text: b.textContent, kind: b.classList.contains("error") ? "error" : "info", area: b.parentElement.id }));
  const drop = (paths) => {
    const transfer = new DataTransfer();
    if (paths.length > 0) transfer.setData("text/uri-list", paths.map((p) => "file://" + encodeURI(p)).join("\r\n"));
    $("#library-screen").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  };
  drop([]);
  drop([]);
  report({ answer: "open", paths: [notArchive] });
  (await until(() => toolbarButton("Restore…"), "the workspace buttons")).click();
  await until(() => shown().length >= 2 && !toolbarButton("Restore…").disabled, () => "two failures; last seen " + JSON.stringify(shown()));
  out.twoFailures = shown();
  drop([]);
  out.failureAgain = shown();
  await shot("failures");
  drop([file]);
  await until(() => !$(".import-summary").hidden, "the import's summary");
  out.afterImport = shown();
  toolbarButton("Restore…").click();  // its dialog cancelled
  await until(() => !toolbarButton("Restore…").disabled, "the cancelled restore");
  out.afterCancelledRestore = shown();
  drop([]);
  out.beforeClose = shown().length;
  $(".banner .banner-close").click();
  out.afterClose = shown();
  report({ answer: "save", path: exportPath });
  $$("button", await until(() => $("#studies .study"), "a study")).find((b) => b.textContent === "Export…").click();
  out.exported = await until(() => shown().length > 0 && shown(), "the export's answer");
  await sleep(5000);
  out.later = shown();
  return out;
}

// Real dialogs, by a person's hand: a folder typed with its slash into "Import files…"
// and Enter (the chooser completes it with the start of its files' names) imports the
// folder; the backup's save dialog shows under its own title, and is cancelled.
async function importTypedFolder() {
  const out = {};
  await acceptNotice(out);
  const toasts = [];
  new MutationObserver((changes) => changes.forEach((c) => c.addedNodes.forEach((n) => toasts.push(n.textContent))))
      .observe($("#banners"), { childList: true, subtree: true });
  report({ answer: "shown" });
  await sleep(300);
  toolbarButton("Import files…").click();
  // The location field opened by "/", its text replaced by the folder's path.
  await realInput([["window", "Import DICOM files or ZIP archives"], ["key", "slash"], ["wait", 300], ["chord", "Control_L", "a"],
    ["paste", LUMIVANE_TEST.folders[0] + "/"], ["wait", 1000]], () => true);
  await shot("typed");
  await realInput([["key", "Return"]], () => true);
  out.summary = (await until(() => !$(".import-summary").hidden && $(".import-summary .summary-line"), () => "the import's summary; " + JSON.stringify(toasts))).textContent;
  out.toasts = toasts;
  await shot("imported");
  report({ answer: "shown" });
  await sleep(300);
  (await until(() => toolbarButton("Back up…"), "the workspace buttons")).click();
  await openDialog("Back up the workspace");
  dialogButton("Save backup…").click();
  await realInput([["window", "Save a workspace backup"], ["wait", 300], ["key", "Escape"]], () => !dialogButton("Save backup…").disabled);
  out.backupCancelled = Boolean($("dialog[open]"));
  return out;
}

Object.assign(acts, { library, manage, messages, importTypedFolder });
