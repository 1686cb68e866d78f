// Voice mode in the assistant's panel, with a file-backed microphone and the speech
// service stand-in: the orb goes from off through starting and listening to hearing, the
// level moves, the words heard show as they come, the utterance arrives in the chat as
// the user's message and is answered; the orb then stops listening; a start refused for
// want of a key shows its sentence. Further starts of the program show the sentences of
// a session that cannot go on: no microphone, a connection that the service closes.

const voicePanel = () => $(".chat-panel");
const voiceOrb = () => $(".voice-orb", voicePanel());
const voiceState = () => ({
  phase: voiceOrb().dataset.phase,
  label: $(".voice-phase", voicePanel()).textContent,
  meter: !$(".voice-level", voicePanel()).hidden,
  level: $(".voice-level-bar", voicePanel()).style.width,
  interim: $(".voice-interim", voicePanel()).hidden ? "" : $(".voice-interim", voicePanel()).textContent,
  error: $(".voice-error", voicePanel()).hidden ? "" : $(".voice-error", voicePanel()).textContent,
});
const voiceEntries = () => $$(".chat-log > *", voicePanel()).map((node) => ({ kind: node.className, text: node.textContent }));

// The study open and the assistant's panel shown, with `settings` and the voice key set.
async function openVoicePanel(out, folder, settings) {
  await acceptNotice(out);
  for (const [name, value] of [...settings, ["AUDRIX_API_KEY", "voice-key"]]) {
    await window.lumivane.invoke("settings_put", { name, value });
  }
  await importFolders([folder]);
  const series = ctSmall(await window.lumivane.invoke("list_studies", {}));
  await openSeriesById(series.id);
  toolbarButton("Assistant").click();
  await until(() => !voicePanel().hidden && voiceOrb(), "the assistant with its voice control");
}

async function voice() {
  const out = {};
  const [folder, gateway, key] = LUMIVANE_TEST.folders;
  const phases = [];
  window.lumivane.listen("voice-event", (event) => {
    if (event.type === "phase" && phases.at(-1) !== event.phase) phases.push(event.phase);
  });
  await openVoicePanel(out, folder, [["HALVORIX_AI_URL", gateway], ["HALVORIX_API_KEY", key],
    ["VELTRA_PROVIDER", "halvorix"], ["NAVIGATOR", "off"], ["AI_MODE", "cloud"]]);
  out.off = voiceState();
  await shot("off");

  voiceOrb().click();
  await until(() => voiceState().phase === "listening", "listening");
  await until(() => voiceState().level !== "0%", "the level moving");
  out.listening = voiceState();
  await shot("listening");
  await until(() => voiceState().phase === "hearing" && voiceState().interim.startsWith("Small pleural"), "the words heard");
  out.hearing = voiceState();
  await shot("hearing");
  await until(() => voiceEntries().some((e) => e.kind === "chat-msg answer"), "the utterance answered");
  out.chat = voiceEntries();
  out.afterUtterance = voiceState();
  await shot("utterance");

  voiceOrb().click();
  await until(() => voiceState().phase === "off", "voice off");
  out.stopped = voiceState();
  out.phases = phases.slice();

  // Without a key the start is refused, in its sentence.
  await window.lumivane.invoke("settings_put", { name: "AUDRIX_API_KEY", value: "" });
  voiceOrb().click();
  await until(() => voiceState().phase === "error", "the refusal");
  out.refused = voiceState();
  await shot("refused");
  return out;
}

// A start of the program whose voice session cannot go on: the sentence it stops with.
// With `refuse`, the page then loads again with the voice status and the review status
// refused (statusesRefused).
async function voiceStopped() {
  const [folder, name, refuse] = LUMIVANE_TEST.folders;
  const kept = window.sessionStorage.getItem("lumivane-voice-stopped");
  if (kept !== null) return { ...JSON.parse(kept), refused: await statusesRefused() };
  const out = {};
  await openVoicePanel(out, folder, []);
  voiceOrb().click();
  await until(() => voiceState().phase === "error", "voice mode stopped");
  out.stopped = voiceState();
  await shot(name);
  if (!refuse) return out;
  for (const command of ["voice_status", "review_status"]) report({ fault: "refuse", command });
  window.sessionStorage.setItem("lumivane-voice-stopped", JSON.stringify(out));
  window.location.reload();
  return new Promise(() => {});  // the act goes on in the page loaded again
}

// The back end refuses the voice status and the review status (the test start asks it
// to: nothing real makes them fail): the voice line and the review panel each say the
// refusal, where the user sees it.
async function statusesRefused() {
  const shown = (node) => node !== null && node.getClientRects().length > 0 && node.textContent;
  const refused = {};
  const series = ctSmall(await window.lumivane.invoke("list_studies", {}));
  await openSeriesById(series.id);
  toolbarButton("Assistant").click();
  refused.voice = await until(() => voiceState().error && voiceState(), () => "the voice status's refusal; seen " + JSON.stringify(voiceState()), 15000);
  toolbarButton("Review").click();
  const panel = await until(() => !$(".review-panel").hidden && $(".review-panel"), "the review panel");
  refused.review = await until(() => shown($(".review-error", panel)), () => "the review status's refusal; seen " + JSON.stringify($(".review-error", panel).textContent), 15000);
  await shot("refused");
  return refused;
}

Object.assign(acts, { voice, voiceStopped });
