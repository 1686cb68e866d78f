// The report's acts: the panel (template, observations, copy), the report found again,
// and AI drafting against the test's gateway, stopped and to its end.

// The report of the phantom's study: a template found by search and opened with Enter,
// an observation on the image shown and one on no image, the way back to the first
// one's image, the text, and copy; the next act finds it all again.
async function reportPanel() {
  const out = {};
  const { pane, series } = await openPhantom();
  toolbarButton("Report").click();
  const panel = await until(() => !$(".report-panel").hidden && $(".report-panel"), "the report panel");
  await until(() => $$(".template-item", panel).length > 0, "the templates");
  out.firstGroup = $(".template-group", panel).textContent;
  await shot("templates");
  const search = $(".template-search", panel);
  search.value = "chest ct";
  search.dispatchEvent(new Event("input", { bubbles: true }));
  out.best = (await until(() => $(".template-item.best", panel), "the best match")).firstChild.textContent;
  await shot("picker");
  search.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  out.template = (await until(() => $(".template-picker", panel).hidden && $(".template-name", panel), "the chosen template")).textContent;
  // Without AI, the report starts as the template's sections.
  out.startText = await until(() => $(".report-text", panel).value, "the template's sections");
  out.templateContent = (await window.lumivane.invoke("report_template", { id: "ct/chest" })).content;

  const opened = imageIndex(pane).index;
  out.openedIndex = opened;
  out.seriesNumber = series.number;
  const entry = $(".observation-entry", panel);
  const dictate = (text) => {
    entry.value = text;
    entry.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  };
  dictate("Small nodule in the upper left quadrant.");
  await until(() => $$(".observation", panel).length === 1, "the first observation");
  const choice = $(".view-choice", panel);
  choice.value = "none";
  dictate("No pleural effusion.");
  await until(() => $$(".observation", panel).length === 2, "the second observation");
  out.observations = $$(".observation", panel).map((o) => ({
    text: $(".observation-text", o).textContent, link: $(".view-link", o)?.textContent ?? null }));
  // Elsewhere in the stack, the first observation's link goes back to its image.
  key("ArrowDown");
  key("ArrowDown");
  await until(() => imageIndex(pane).index === opened + 2, "the scroll away");
  $(".observation .view-link", panel).click();
  await until(() => imageIndex($(".viewport.active"))?.index === opened, "the observation's image");
  out.backIndex = imageIndex($(".viewport.active")).index;

  const text = $(".report-text", panel);
  text.value = "#### FINDINGS\nSmall nodule in the upper left quadrant.\n\n#### IMPRESSION\n**Small nodule.**";
  text.dispatchEvent(new Event("input", { bubbles: true }));
  out.text = text.value;
  out.draftShown = !$(".report-panel .row .btn.primary").hidden;
  out.aiHint = $$(".report-panel p.meta").find((p) => !p.hidden && p.textContent.includes("AI"))?.textContent ?? null;
  $$("button", panel).find((b) => b.textContent === "Copy").click();
  out.copyStatus = (await until(() => $(".report-status", panel).textContent && $(".report-status", panel), "the copy")).textContent;
  await clipboardReadBack("copied");
  const saved = async () => (await window.lumivane.invoke("workspace_load", {})).reports.find((r) => r.studyUID === series.instances[0].studyUID);
  let stored;
  for (let waited = 0; waited < 90000 && !(stored && stored.text === out.text && stored.observations.length === 2); waited += 200) {
    await sleep(200);
    stored = await saved();
  }
  out.saved = stored;
  out.instanceAtOpen = series.instances[opened].sopUID;
  return out;
}

async function reportAgain() {
  const out = {};
  await openPhantom();
  toolbarButton("Report").click();
  const panel = await until(() => !$(".report-panel").hidden && $(".report-panel"), "the report panel");
  await until(() => $$(".observation-text", panel).length > 0 && !["", "…"].includes($(".template-name", panel).textContent), "the saved report");
  out.template = $(".template-name", panel).textContent;
  out.observations = $$(".observation-text", panel).map((o) => o.textContent);
  out.links = $$(".observation .view-link", panel).map((o) => o.textContent);
  out.text = $(".report-text", panel).value;
  return out;
}

// The page's own question before a draft replaces the report's text, answered by its
// button `choice`; what it asked, and where the keyboard was.
async function answerReplace(choice) {
  const dialog = await openDialog("Draft with AI");
  const asked = { question: $(".modal-body", dialog).textContent, focus: document.activeElement.textContent };
  dialogButton(choice).click();
  await until(() => !$("dialog[open]"), "the question to go");
  return asked;
}

// Resolves in the moment `node`'s text becomes `text`.
function textBecomes(node, text) {
  return new Promise((resolve) => {
    if (node.textContent === text) return resolve();
    const watch = new MutationObserver(() => {
      if (node.textContent !== text) return;
      watch.disconnect();
      resolve();
    });
    watch.observe(node, { childList: true, characterData: true, subtree: true });
  });
}

// AI drafting against the test's credits gateway (page_report_draft.py): a draft
// refused at the page's question, one stopped at once, one stopped while the gateway
// is still answering, then one to its end. The gateway's account answer counts the
// model requests it has had.
async function reportDraft() {
  const out = {};
  const [folder, gateway, key, observation, second] = LUMIVANE_TEST.folders;
  await acceptNotice(out);
  for (const [name, value] of [["HALVORIX_AI_URL", gateway], ["HALVORIX_API_KEY", key], ["VELTRA_PROVIDER", "halvorix"], ["AI_MODE", "cloud"]]) {
    await window.lumivane.invoke("settings_put", { name, value });
  }
  const requestsHeld = async () => (await window.lumivane.invoke("credits_refresh", {})).credits.status?.remaining ?? 0;
  await importFolders([folder]);
  const series = ctSmall(await window.lumivane.invoke("list_studies", {}));
  await openSeriesById(series.id);
  toolbarButton("Report").click();
  const panel = await until(() => !$(".report-panel").hidden && $(".report-panel"), "the report panel");
  const search = await until(() => $$(".template-item", panel).length > 0 && $(".template-search", panel), "the templates");
  search.value = "chest ct";
  search.dispatchEvent(new Event("input", { bubbles: true }));
  await until(() => $(".template-item.best", panel), "the best match");
  search.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  await until(() => $(".template-picker", panel).hidden, "the chosen template");
  const entry = $(".observation-entry", panel);
  const dictate = (said) => {
    entry.value = said;
    entry.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  };
  dictate(observation);
  await until(() => $$(".observation", panel).length === 1, "the observation");
  const text = $(".report-text", panel);
  text.value = "My own words.";
  text.dispatchEvent(new Event("input", { bubbles: true }));
  out.textBefore = text.value;

  const draft = await until(() => { const b = $(".report-panel .row .btn.primary"); return !b.hidden && b; }, "the draft button");
  out.aiReady = true;
  const state = () => ({ button: draft.textContent, status: $(".report-status", panel).textContent, error: $(".report-status", panel).classList.contains("error") });
  // The draft replaces the text only once the user says yes: a no leaves it and asks
  // the gateway nothing.
  draft.click();
  out.refused = await answerReplace("Cancel");
  await sleep(500);
  out.refused.state = state();
  out.refused.text = text.value;
  out.refused.requests = await requestsHeld();
  // A yes, and the draft stopped in the same moment, before the program can have asked
  // the gateway.
  draft.click();
  const started = textBecomes(draft, "Stop");
  await shot("question");
  await answerReplace("Replace");
  await started;
  draft.click();
  await until(() => draft.textContent === "Draft with AI", "the draft stopped at once");
  out.stoppedAtOnce = state();
  out.textAfterFirstStop = text.value;

  const held = await requestsHeld();
  draft.click();
  await answerReplace("Replace");
  await until(async () => (await requestsHeld()) > held, "the gateway to have the request");
  const drafting = state();
  out.drafting = { button: drafting.button, status: drafting.status };
  await shot("drafting");
  draft.click();
  await until(() => draft.textContent === "Draft with AI", "the stopped draft");
  out.stopped = state();
  out.textAfterStop = text.value;
  const stored = async () => (await window.lumivane.invoke("workspace_load", {})).reports.find((r) => r.studyUID === series.instances[0].studyUID);
  await until(async () => (await stored())?.text === out.textBefore, "the report's text to be saved");
  const afterStop = await stored();
  out.savedAfterStop = { text: afterStop.text, generatedAt: afterStop.generatedAt };
  await shot("stopped");

  $(".view-choice", panel).value = "none";
  dictate(second);
  await until(() => $$(".observation", panel).length === 2, "the second observation");
  draft.click();
  await answerReplace("Replace");
  await until(() => draft.textContent === "Draft with AI", "the draft");
  out.draft = state();
  out.textAfterDraft = text.value;
  out.saved = await until(async () => { const r = await stored(); return r?.generatedAt && r; }, "the drafted report to be saved");
  return out;
}

Object.assign(acts, { reportPanel, reportAgain, reportDraft });
