// The local models' act, over the test's catalogue and model-file host: a pack's
// download with its progress (which runs on while another screen is shown), cancelled,
// resumed into a checksum failure while the host changes the resumed bytes, shown with
// Retry, retried whole, taken as the assistant and verified, then checked again after a
// byte of it changed and fetched again; a second pack downloaded, used in its place, then
// deleted once the page's question is answered yes (after a no that keeps it); a pack
// this build cannot download and one without files for this computer, said so before any
// click; each card in each state as it shows it; and the warm-up, offered only in local
// mode, refused with the back end's sentence. localSetup: a new user's setup of AI on
// this computer, from the assistant's sentence to the download in Settings › AI.

const packCard = (id) => $(`[data-pack="${id}"]`);
const packButton = (id, start) => $$("button", packCard(id)).find((b) => b.textContent.startsWith(start));
const packText = (id) => packCard(id)?.innerText ?? "";
const inUse = (id) => $$(".badge", packCard(id)).some((b) => b.textContent === "In use");

// What a card shows of its state: its state line, what its actions' row says, its
// buttons, its badges and its facts line.
const cardShown = (id) => {
  const card = packCard(id);
  return { state: $(".pack-state", card).textContent, says: $$(".pack-actions span, .pack-progress .progress-text", card).map((s) => s.textContent),
    buttons: $$("button", card).map((b) => b.textContent), badges: $$(".badge", card).map((b) => b.textContent), facts: $$("p.meta", card)[0].textContent };
};

// Tells the test's host to change the bytes of ranged answers, or to stop, and gives the
// test's reader of the log the time to act on it.
async function hostLog(line) {
  report({ log: "host " + line });
  await sleep(1000);
}

async function localModels() {
  const out = {};
  await acceptNotice(out);
  document.querySelector('[data-screen="local-models"]').click();
  await until(() => packCard("reader-small"), "the test catalogue's packs");
  out.start = {
    computer: $('[data-group="computer"]').innerText,
    small: packText("reader-small"),
    large: packText("reader-large"),
    badges: Object.fromEntries(["reader-small", "reader-large"].map((id) => [id, $$(".badge", packCard(id)).map((b) => b.textContent)])),
    unrecorded: { text: packText("reader-unrecorded"), buttons: $$("button", packCard("reader-unrecorded")).map((b) => b.textContent) },
  };
  out.cards = { missing: cardShown("reader-small"), unrecorded: cardShown("reader-unrecorded"), elsewhere: cardShown("reader-organs") };
  await shot("start");
  packCard("reader-organs").scrollIntoView();
  await shot("elsewhere");
  $(".local-models h1").scrollIntoView();

  packButton("reader-small", "Download").click();
  const bar = await until(() => { const p = $("progress", packCard("reader-small")); return p && p.value > 0 && p; }, "the download's progress");
  out.progress = { max: Number(bar.max), text: $(".progress-text", packCard("reader-small")).textContent };
  out.cards.downloading = cardShown("reader-small");
  await shot("downloading");
  // The download runs on while the library is shown.
  const seen = bar.value;
  document.querySelector('[data-screen="library"]').click();
  await sleep(800);
  document.querySelector('[data-screen="local-models"]').click();
  await until(() => { const p = $("progress", packCard("reader-small")); return p && p.value > seen; }, "more progress after the library");
  out.progressLater = $(".progress-text", packCard("reader-small")).textContent;

  packButton("reader-small", "Cancel").click();
  await until(() => packButton("reader-small", "Resume download"), () => "the resume offer; last seen " + packText("reader-small"));
  out.cancelled = { state: packCard("reader-small").dataset.state, text: packText("reader-small"), resume: packButton("reader-small", "Resume download").textContent };
  out.cards.cancelled = cardShown("reader-small");
  await shot("cancelled");

  await hostLog("corrupt");
  packButton("reader-small", "Resume download").click();
  const error = await until(() => $(".pack-error", packCard("reader-small")), () => "the checksum failure; last seen " + packText("reader-small"));
  out.failed = { error: error.textContent, retry: !!packButton("reader-small", "Retry"), text: packText("reader-small") };
  out.cards.failed = cardShown("reader-small");
  await shot("checksum-failed");

  await hostLog("honest");
  packButton("reader-small", "Retry").click();
  await until(() => packCard("reader-small").dataset.state === "installed" && !$("progress", packCard("reader-small")), () => "the pack downloaded; last seen " + packText("reader-small"));
  // The first assistant model downloaded is the one used.
  out.installed = { text: packText("reader-small"), inUse: inUse("reader-small"), assistant: $('[data-group="assistant"]').innerText,
    warmUp: !!$$("button", $('[data-group="assistant"]')).find((b) => b.textContent === "Warm up") };
  out.cards.installed = cardShown("reader-small");
  await shot("downloaded");
  packButton("reader-small", "Verify").click();
  out.verified = (await until(() => $(".verify-outcome", packCard("reader-small")), () => "the verification's outcome; last seen " + packText("reader-small"))).textContent;
  out.cards.verified = cardShown("reader-small");

  // One byte of a downloaded file changed on the disk: the check finds it, deletes that
  // file, and the card says so once, with the one button its sentence names.
  report({ log: "flip reader-small.gguf in " + (await window.lumivane.invoke("local_models_get", {})).modelsDir });
  await sleep(1000);
  packButton("reader-small", "Verify").click();
  await until(() => $(".verify-outcome.error", packCard("reader-small")) && packCard("reader-small").dataset.state === "partial",
    () => "the failed check; last seen " + packText("reader-small"));
  out.cards.changed = cardShown("reader-small");
  await shot("check-failed");
  packButton("reader-small", "Download (").click();
  await until(() => packCard("reader-small").dataset.state === "installed" && !$("progress", packCard("reader-small")), () => "the pack fetched again; last seen " + packText("reader-small"));
  out.cards.fetchedAgain = cardShown("reader-small");

  // A second one, then used in its place, then deleted (asked first).
  packButton("reader-large", "Download").click();
  await until(() => packButton("reader-large", "Use"), () => "the second pack downloaded; last seen " + packText("reader-large"));
  packButton("reader-large", "Use").click();
  await until(() => inUse("reader-large") && !inUse("reader-small"), "the second pack in use");
  out.used = { assistant: $('[data-group="assistant"]').innerText, setting: (await window.lumivane.invoke("settings_get", {})).values.LOCAL_ASSISTANT ?? null };
  packCard("reader-large").scrollIntoView();
  await shot("in-use");

  packButton("reader-large", "Delete").click();
  out.deleteQuestion = $(".modal-body", await openDialog("Delete model")).textContent;
  dialogButton("Cancel").click();
  await sleep(1000);
  out.keptOnNo = packCard("reader-large").dataset.state;
  packButton("reader-large", "Delete").click();
  await openDialog("Delete model");
  dialogButton("Delete").click();
  await until(() => packCard("reader-large").dataset.state === "missing", "the pack deleted");
  out.deleted = { text: packText("reader-large"), assistant: $('[data-group="assistant"]').innerText, status: await window.lumivane.invoke("local_models_get", {}),
    setting: (await window.lumivane.invoke("settings_get", {})).values.LOCAL_ASSISTANT ?? null };
  window.scrollTo(0, 0);

  // In local mode the warm-up is offered; the test's packs have no model to serve, which
  // the back end refuses in its own sentence.
  document.querySelector('[data-screen="ai"]').click();
  (await until(() => $('.mode-card[data-mode="local"]'), "the local mode's card")).click();
  await until(() => $('.mode-card[data-mode="local"]').classList.contains("on"), "local mode chosen");
  document.querySelector('[data-screen="local-models"]').click();
  const warm = await until(() => $$("button", $('[data-group="assistant"]')).find((b) => b.textContent === "Warm up"), "the warm-up offered in local mode");
  warm.click();
  const refused = await until(() => $('.warm-up.error'), () => "the warm-up's refusal; last seen " + $('[data-group="assistant"]').innerText);
  out.warmUpRefused = refused.textContent;
  await shot("warm-up-refused");

  // A pack with a model to serve (its server the tests' stand-in), used and warmed up: the
  // warm-up's lines as they come, from its start to its end.
  packButton("reader-warm", "Download").click();
  // Downloaded, it may be the one used already (no choice is stored since the deletion).
  await until(() => packCard("reader-warm").dataset.state === "installed" && !$("progress", packCard("reader-warm")), () => "the runnable pack downloaded; last seen " + packText("reader-warm"));
  packButton("reader-warm", "Use")?.click();
  await until(() => inUse("reader-warm"), "the runnable pack in use");
  const lines = [];
  const watch = new MutationObserver(() => {
    const line = $(".warm-up")?.textContent;
    if (line && line !== lines.at(-1)) lines.push(line);
  });
  watch.observe($(".local-models-body"), { childList: true, subtree: true, characterData: true });
  $$("button", $('[data-group="assistant"]')).find((b) => b.textContent === "Warm up").click();
  await until(() => $(".warm-up")?.textContent === "The local assistant is ready." || $(".warm-up.error"), "the warm-up's end", 60000);
  watch.disconnect();
  out.warmUp = { lines, error: !!$(".warm-up.error") };
  $('[data-group="assistant"]').scrollIntoView();
  await shot("warm-up-ready");
  return out;
}

// The assistant's panel in local mode with no model here: the sentence it shows, or
// none once the assistant can answer.
async function chatProblem() {
  document.querySelector('[data-screen="viewer"]').click();
  if (chatPanel().hidden) toolbarButton("Assistant").click();
  const problem = $(".chat-problem", chatPanel());
  await until(() => !chatPanel().hidden && ((!problem.hidden && problem.textContent) || $(".chat-status", chatPanel()).textContent), "the assistant's panel");
  return problem.hidden ? null : problem.textContent;
}

// A new user sets AI up on this computer: local mode chosen, the assistant's panel sends
// them to Settings › AI, which they follow by its tabs; there the model the assistant
// lacks is downloaded, with its progress, and the organ segmentation that cannot be had
// says why; then the assistant's panel no longer asks for anything.
async function localSetup() {
  const out = {};
  await acceptNotice(out);
  document.querySelector('[data-screen="ai"]').click();
  await realClick(centreOf(await until(() => $('.mode-card[data-mode="local"]'), "the local mode's card")));
  await until(() => $('.mode-card[data-mode="local"]').classList.contains("on"), "local mode chosen");
  out.sentence = await chatProblem();
  out.followed = await followPlace("Settings \u203a AI", null);
  // The screen reads the models as it shows; its answer comes before this one.
  await window.lumivane.invoke("local_models_get", {});
  await painted();
  const offer = await until(() => $('[data-offer="assistant"] button'), "the assistant model's download in Settings \u203a AI");
  out.offer = { assistant: $('[data-offer="assistant"]').innerText, segmentation: $('[data-offer="segmentation"]')?.innerText ?? null,
    buttons: $$(".download-offer button").map((b) => b.textContent), local: $('[data-group="local"]').innerText };
  await shot("offer");
  await realClick(centreOf(offer));
  out.progress = (await until(() => $('[data-offer="assistant"] .progress-text'), "the download's progress in Settings \u203a AI")).textContent;
  await shot("offer-downloading");
  await until(() => $('[data-group="local"]')?.innerText.includes("The assistant uses "), () => "the model in use; last seen " + $('[data-group="local"]')?.innerText);
  out.done = { local: $('[data-group="local"]').innerText, offered: $$(".download-offer [data-offer]").map((o) => o.dataset.offer),
    inUse: (await window.lumivane.invoke("local_models_get", {})).packs.filter((p) => p.inUse).map((p) => p.id) };
  await shot("offer-done");
  out.sentenceAfter = await chatProblem();
  return out;
}

Object.assign(acts, { localModels, localSetup });
