// The local models' act, over the test's catalogue and model-file host: a pack's
// download with its progress (which runs on while another screen is shown), cancelled,
// resumed into a checksum failure while the host changes the resumed bytes, shown with
// Retry, retried whole, taken as the assistant and verified; a second pack downloaded,
// used in its place, then deleted once the page's question is answered yes (after a no
// that keeps it); a pack this build cannot download, said so before any click; and the
// warm-up, offered only in local mode, refused with the back end's sentence.

const packCard = (id) => $(`[data-pack="${id}"]`);
const packButton = (id, start) => $$("button", packCard(id)).find((b) => b.textContent.startsWith(start));
const packText = (id) => packCard(id)?.innerText ?? "";
const inUse = (id) => $$(".badge", packCard(id)).some((b) => b.textContent === "In use");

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
  await shot("start");

  packButton("reader-small", "Download").click();
  const bar = await until(() => { const p = $("progress", packCard("reader-small")); return p && p.value > 0 && p; }, "the download's progress");
  out.progress = { max: Number(bar.max), text: $(".progress-text", packCard("reader-small")).textContent };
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
  await shot("cancelled");

  await hostLog("corrupt");
  packButton("reader-small", "Resume download").click();
  const error = await until(() => $(".pack-error", packCard("reader-small")), () => "the checksum failure; last seen " + packText("reader-small"));
  out.failed = { error: error.textContent, retry: !!packButton("reader-small", "Retry"), text: packText("reader-small") };
  await shot("checksum-failed");

  await hostLog("honest");
  packButton("reader-small", "Retry").click();
  await until(() => packCard("reader-small").dataset.state === "installed" && !$("progress", packCard("reader-small")), () => "the pack downloaded; last seen " + packText("reader-small"));
  // The first assistant model downloaded is the one used.
  out.installed = { text: packText("reader-small"), inUse: inUse("reader-small"), assistant: $('[data-group="assistant"]').innerText,
    warmUp: !!$$("button", $('[data-group="assistant"]')).find((b) => b.textContent === "Warm up") };
  await shot("downloaded");
  packButton("reader-small", "Verify").click();
  out.verified = (await until(() => $(".verify-outcome", packCard("reader-small")), () => "the verification's outcome; last seen " + packText("reader-small"))).textContent;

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

Object.assign(acts, { localModels });
