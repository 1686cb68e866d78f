// The scan review's acts against the test's Responses server (page_scan_review.py).
// scanReview: a review of the 5-image chest phantom (a nodule on images 2 and 3) started
// from the panel's form, followed in the viewer and paused while a batch is held open;
// the program then ends.
// scanReviewResumed, in the program started again on the same data: the paused review
// in the panel, resumed without following, to its end; its marks (the refined caliper
// among them) and key image in the marks panel, each going to its image; the verdict,
// the impression and the draft report in the report panel; then an outside agent's
// viewer tool calls.

const reviewPanel = () => $(".review-panel");
const reviewText = (selector) => $(selector, reviewPanel())?.textContent ?? null;
const shownIndex = () => imageIndex($(".viewport.active"))?.index ?? null;

// What the panel shows of a run.
function reviewState() {
  const panel = reviewPanel();
  return {
    state: panel.dataset.state,
    formShown: !$(".review-form", panel).hidden,
    phase: reviewText(".review-phase"),
    count: reviewText(".review-count"),
    bar: { value: $(".review-bar", panel).value, max: $(".review-bar", panel).max },
    image: $(".review-image", panel).hidden ? null : reviewText(".review-image"),
    followShown: !$(".review-follow", panel).closest("label").hidden,
    pause: !$$("button", panel).find((b) => b.textContent === "Pause").hidden,
    resume: !$$("button", panel).find((b) => b.textContent === "Resume").hidden,
    error: reviewText(".review-error"),
  };
}

const panelButton = (text) => $$("button", reviewPanel()).find((b) => b.textContent === text);

// Whether the viewer follows the review, where it is, and the panel's sentence on it.
function followState() {
  const panel = reviewPanel();
  const note = $(".review-follow-note", panel);
  return { index: shownIndex(), following: $(".review-follow", panel).checked, note: note && !note.hidden ? note.textContent : null };
}

// The viewer on the image the review is on now (its label "On Series 7, image N").
const onReviewImage = () => {
  const label = reviewState().image;
  const number = Number(/image (\d+)$/.exec(label ?? "")?.[1]);
  return number > 0 && shownIndex() === number - 1 && { ...followState(), label };
};

async function scanReview() {
  const out = {};
  const [folder, gateway, port, token] = LUMIVANE_TEST.folders;
  await acceptNotice(out);
  const settings = [["HALVORIX_AI_URL", gateway], ["HALVORIX_API_KEY", "hk-test-review"], ["VELTRA_PROVIDER", "halvorix"], ["AI_MODE", "cloud"],
    ["MCP_PORT", port], ["MCP_TOKEN", token], ["MCP_SERVER", "on"]];
  for (const [name, value] of settings) {
    await window.lumivane.invoke("settings_put", { name, value });
  }
  await importFolders([folder]);
  const studies = await window.lumivane.invoke("list_studies", {});
  const series = studies.flatMap((s) => s.series).find((s) => s.description === "Nodule phantom");
  const pane = await openSeriesById(series.id);
  const uids = series.instances.map((i) => i.sopUID);

  toolbarButton("Review").click();
  const panel = await until(() => !reviewPanel().hidden && reviewPanel(), "the review panel");
  out.formChoices = {
    scope: $$(".review-scope option", panel).map((o) => o.textContent),
    windows: $$(".review-windows option", panel).map((o) => o.textContent),
  };
  // Start waits for an instruction: with none, or only blanks typed, it stays disabled
  // and says what it needs; once one is typed it is offered.
  const start = panelButton("Start review");
  out.emptyStart = { disabled: start.disabled, title: start.title };
  await realClick(centreOf($(".review-instruction", panel)));
  await realType("  ");
  out.blankStart = { disabled: start.disabled, title: start.title };
  await shot("form-blank");
  await realKeys("BackSpace", "BackSpace");
  await realType("Look for lung nodules and measure them.");
  out.writtenStart = { disabled: start.disabled, value: $(".review-instruction", panel).value };
  out.refusal = reviewText(".review-refusal");

  $(".review-measure", panel).checked = true;
  $(".review-report-choice", panel).checked = true;
  await shot("form");
  panelButton("Start review").click();

  // Batch 2 is held open by the server: the run waits there, the first batch saved.
  const running = await until(() => {
    const state = reviewState();
    return state.state === "running" && state.bar.value === 2 && state.image && state.phase.startsWith("AI is inspecting images") && state;
  }, () => "the running review; last seen " + JSON.stringify(reviewState()));
  out.refusalAfterStart = reviewText(".review-refusal");
  // The viewer follows the image the review is on.
  const followed = await until(() => {
    const state = reviewState();
    const number = Number(/image (\d+)$/.exec(state.image ?? "")?.[1]);
    return number && shownIndex() === number - 1 && { label: state.image, index: shownIndex() };
  }, () => "the viewer to follow; last seen " + JSON.stringify({ state: reviewState(), index: shownIndex() }));
  out.running = reviewState();
  out.followed = followed;
  out.followedUid = uids[followed.index];
  await shot("running");

  // The user goes to the first image (a real click on the viewport, then Home): following
  // stops, the panel says so, and the running review leaves the viewer there; ticked
  // again, the viewer goes to the image the review is on now (which may be a later one
  // than it followed: the batches after the held one are rendered meanwhile).
  await realClick(centreOf($(".viewport-element", pane)));
  await realKeys("Home");
  await until(() => shownIndex() === 0 && !followState().following,
    () => "following to stop on the first image; last seen " + JSON.stringify(followState()));
  await sleep(1000);
  out.movedAway = { ...followState(), state: reviewState().state };
  await shot("moved-away");
  await realClick(centreOf($(".review-follow", panel)));
  out.followedAgain = await until(onReviewImage,
    () => "the viewer on the review's image again; last seen " + JSON.stringify({ ...followState(), label: reviewState().image }));

  panelButton("Pause").click();
  out.paused = await until(() => {
    const state = reviewState();
    return state.resume && !state.pause && state.state === "paused" && state;
  }, () => "the pause; last seen " + JSON.stringify(reviewState()));
  return out;
}

async function scanReviewResumed() {
  const out = {};
  await until(() => document.body.dataset.workspace === "ready", "the saved work");
  if ($("dialog[open]")) await acceptNotice(out);
  const studies = await window.lumivane.invoke("list_studies", {});
  const series = studies.flatMap((s) => s.series).find((s) => s.description === "Nodule phantom");
  await openSeriesById(series.id);
  const uids = series.instances.map((i) => i.sopUID);

  // The paused review, read from its checkpoint: its progress and Resume.
  toolbarButton("Review").click();
  const panel = await until(() => !reviewPanel().hidden && reviewPanel(), "the review panel");
  out.restarted = await until(() => {
    const state = reviewState();
    return state.resume && state.state === "paused" && state;
  }, () => "the paused review; last seen " + JSON.stringify(reviewState()));
  await shot("restarted");

  // Without following, the viewer stays where the user goes.
  $(".review-follow", panel).checked = false;
  $(".review-follow", panel).dispatchEvent(new Event("change"));
  key("Home");
  await until(() => shownIndex() === 0, "the first image");
  panelButton("Resume").click();
  const ended = await until(() => {
    const state = reviewState();
    return state.state !== "running" && state.bar.value === 5 && state;
  }, () => "the end of the run; last seen " + JSON.stringify(reviewState()), 180000);
  out.ended = ended;
  out.indexAfterRun = shownIndex();
  const checkpoint = await window.lumivane.invoke("review_checkpoint", {});
  out.checkpoint = checkpoint;

  // The review's items in the marks panel, each going to its image on a click.
  const marksPanel = $(".work-panel");
  await until(() => $$(".mark.review-item", marksPanel).length >= 2, "the review's marks in the marks panel");
  out.reviewMarks = $$(".mark", marksPanel).map((row) => ({
    review: row.classList.contains("review-item"), badge: $(".review-badge", row)?.textContent ?? null,
    tool: row.dataset.tool, label: $(".mark-label", row).textContent }));
  out.markVisits = [];
  for (const row of $$(".mark.review-item", marksPanel)) {
    const id = row.dataset.mark;
    const mark = (await window.lumivane.invoke("workspace_load", {})).annotations.find((a) => a.id === id);
    const expected = uids.indexOf(mark.target.instanceUID);
    const markRow = () => $(`.mark[data-mark="${CSS.escape(id)}"]`, marksPanel);
    markRow().click();
    await until(() => shownIndex() === expected, "the image of mark " + id);
    // A caliper's value is measured on its image, shown.
    const value = mark.tool === "Length" ? await until(() => $(".mark-value", markRow()).textContent, "the value of mark " + id) : null;
    if (value !== null) await shot("caliper");
    out.markVisits.push({ id, index: shownIndex(), expected, label: $(".mark-label", markRow()).textContent, value });
    key("Home");
    await until(() => shownIndex() === 0, "the first image again");
  }
  const keyRow = await until(() => $(".key-image.review-item", marksPanel), "the review's key image");
  out.keyBadge = $(".review-badge", keyRow)?.textContent ?? null;
  keyRow.click();
  await until(() => shownIndex() === 1, "the key image's image");
  out.keyIndex = shownIndex();

  // The verdict: each question with its answer, the images that disagreed, the ruling.
  out.verdict = $$(".verdict-answer", panel).map((row) => ({
    question: $(".question", row).textContent, answer: $(".answer", row).textContent,
    disagreed: $$(".disagreed-images", row).map((line) => line.textContent), ruling: $(".ruling", row)?.textContent ?? null }));
  out.impression = reviewText(".impression-text");
  key("Home");
  await until(() => shownIndex() === 0, "the first image before the disagreement's");
  await shot("verdict");
  $(".disagreed-images[data-side=yes] .view-link", panel).click();
  await until(() => shownIndex() === 1, "the first image answered yes");
  out.disagreedIndex = shownIndex();
  panelButton("Open in the report").click();
  const reportPanel = await until(() => !$(".report-panel").hidden && $(".report-panel"), "the report panel");
  out.reportText = $(".report-text", reportPanel).value;
  out.reportStatus = $(".report-status", reportPanel).textContent;
  // The draft is what shows: no template picker in front of it, the focus on its text,
  // and its Markdown as it reads.
  await sleep(500);
  out.reportShown = { picker: !$(".template-picker", reportPanel).hidden, focused: document.activeElement === $(".report-text", reportPanel),
    bold: $$(".report-preview strong", reportPanel).map((b) => b.textContent) };
  await shot("end");

  // An outside agent (review_agent.mjs) reads, pauses, starts, pauses and resumes a
  // review through the viewer tools; the page runs each call.
  // While its review runs, followed in the viewer (the box ticked by a click) to its last
  // image (every batch is rendered while its first is held), the agent goes to image 2:
  // following stops there, and the review, paused and resumed, leaves the viewer on it.
  const calls = [];
  window.lumivane.listen("viewer-tool", ({ name }) => calls.push(name));
  report({ log: "agent go" });
  await until(() => calls.includes("start_scan_review") && reviewState().state === "running" && reviewState().followShown,
    () => "the agent's review to run; last seen " + JSON.stringify(reviewState()), 180000);
  await realClick(centreOf($(".review-follow", panel)));
  out.agentFollowed = await until(() => shownIndex() === 4 && onReviewImage(),
    () => "the viewer to follow the agent's review; last seen " + JSON.stringify({ ...followState(), label: reviewState().image }));
  report({ log: "agent navigate" });
  await until(() => calls.includes("navigate_viewer_slice") && $(".agent-indicator").hidden,
    () => "the agent's move; seen " + JSON.stringify(calls), 180000);
  await sleep(1000);
  out.agentMoved = { ...followState(), state: reviewState().state };
  // Three panels open side by side: the marks' buttons stay inside the narrowed Marks panel.
  const marksBox = $(".work-panel").getBoundingClientRect();
  out.markButtonsOutside = $$(".work-panel .mark button").filter((b) => { const r = b.getBoundingClientRect(); return r.right > marksBox.right + 0.5 || r.left < marksBox.left - 0.5; }).length;
  out.markButtons = $$(".work-panel .mark button").length;
  await shot("agent-moved");
  report({ log: "agent pause" });
  await until(() => calls.length === 7, () => "the agent's calls; seen " + JSON.stringify(calls), 180000);
  // The last call runs (its event comes just before) and is answered.
  await sleep(300);
  await until(() => $(".agent-indicator").hidden, "the agent's last call to be answered");
  out.agentCalls = calls;
  out.afterAgent = followState();
  const again = await window.lumivane.invoke("review_checkpoint", {});
  out.agentReview = { options: again.options, targets: again.targets.length, sameReview: again.id === checkpoint.id };
  out.panelAfterAgent = { open: !reviewPanel().hidden, marks: $$(".mark.review-item", marksPanel).length };
  return out;
}

acts.scanReview = scanReview;
acts.scanReviewResumed = scanReviewResumed;
