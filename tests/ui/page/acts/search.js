// The assistant's targeted search against OpenAI's API on 127.0.0.1 (scripted_search.py):
// "find the liver lesion" on a 40-image CT with a lesion on images 22 to 25 goes through
// the window, the thumbnails' triage, the visits with their reviews and two marks to a
// streamed answer, and the next request carries the recorded line; an MR series gets no
// window question; the user leaving for the library ends the search as stuck. With a
// step limit of 1 (act searchBudget) the search ends on its budget.

const searchPanel = () => $(".chat-panel");
const STUCK_TEXT = "I could not find a way through this scan for that request. Try naming the series or image range to look at.";
const searchBusy = () => $(".chat-send", searchPanel()).textContent === "Stop";
const searchEntries = () => $$(".chat-log > *", searchPanel()).map((node) => ({ kind: node.className, text: node.textContent }));

async function searchSetUp(out) {
  const [ct, mr, api, key] = LUMIVANE_TEST.folders;
  await acceptNotice(out);
  for (const [name, value] of [["OPENAI_API_KEY", key], ["VELTRA_PROVIDER", "openai"], ["AI_MODE", "cloud"]]) {
    await window.lumivane.invoke("settings_put", { name, value });
  }
  const heard = [];
  window.lumivane.listen("chat-event", (event) => heard.push(event));
  window.lumivane.listen("chat-idle", () => heard.push("idle"));
  const calls = [];
  window.lumivane.listen("viewer-tool", (call) => calls.push({ name: call.name, args: call.args }));
  await importFolders([ct, mr]);
  const all = (await window.lumivane.invoke("list_studies", {})).flatMap((s) => s.series);
  const series = (d) => all.find((s) => s.description === d);
  await openSeriesById(series("Lesion CT").id);
  toolbarButton("Assistant").click();
  await until(() => !searchPanel().hidden && $(".chat-status", searchPanel()).textContent, "the assistant set up");
  return { heard, calls, series };
}

// Sends `text`; `during` runs once the turn is under way. What the turn sent and ran.
async function searchTurn(state, text, during) {
  state.heard.length = 0;
  state.calls.length = 0;
  const input = $(".chat-input", searchPanel());
  input.value = text;
  input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
  if (during) await during();
  await until(() => state.heard.includes("idle") && !searchBusy(), "the end of " + text, 120000);
  return { heard: state.heard.slice(), calls: state.calls.slice(), entries: searchEntries() };
}

async function search() {
  const out = {};
  const state = await searchSetUp(out);
  out.ct = await searchTurn(state, "find the liver lesion", async () => {
    await until(() => $$(".chat-log > *", searchPanel()).some((n) => n.className.includes("review")), "the first review", 120000);
    await shot("review");
  });
  out.shown = { image: imageIndex($(".viewport.active")), window: overlay($(".viewport.active"), "bottom-right") };
  await shot("answer");
  const workspace = await saved((w) => w.annotations.length === 2, "the two marks");
  // Each mark's image by its instance number; the one on the shown image as drawn there.
  const numbers = new Map(state.series("Lesion CT").instances.map((i) => [i.sopUID, i.instanceNumber]));
  const pane = $(".viewport.active");
  out.marks = workspace.annotations.map((a) => ({ tool: a.tool, label: a.label, image: numbers.get(a.target.instanceUID) ?? null,
    drawn: markText(pane, a.id) }));
  out.markupElements = $$("svg [data-annotation-uid] b, svg [data-annotation-uid] i", pane).length +
    $$(".chat-review *", searchPanel()).filter((n) => !["P", "UL", "LI"].includes(n.tagName)).length;
  out.images = state.calls.filter((c) => c.name === "create_viewer_annotation").map((c) => c.args.captureId);
  out.seriesId = state.series("Lesion CT").id;
  // The next message goes to the general loop, which carries the recorded search turn.
  out.thanks = await searchTurn(state, "thanks");

  await openSeriesById(state.series("Lesion MR").id);
  document.querySelector('[data-screen="viewer"]').click();
  out.mr = await searchTurn(state, "find the liver lesion on the MR");

  await openSeriesById(state.series("Lesion CT").id);
  document.querySelector('[data-screen="viewer"]').click();
  out.library = await searchTurn(state, "hold on, find the liver lesion", async () => {
    await until(() => state.heard.some((e) => e.type === "route"), "the route");
    document.querySelector('[data-screen="library"]').click();
    await until(() => document.body.dataset.shown === "library" && !$("#library-screen").hidden, "the library screen");
    // The test lets the held window answer go only now.
    report({ log: "library shown" });
  });
  document.querySelector('[data-screen="viewer"]').click();
  // The answer that came while the library was shown is in view on coming back.
  // Looked up each time: under load the held answer may be drawn after the viewer is back.
  const scroller = $(".chat-scroll", searchPanel());
  const lastInView = () => {
    const last = $$(".chat-log > *", searchPanel()).at(-1);
    return last && last.getBoundingClientRect().bottom <= scroller.getBoundingClientRect().bottom + 1 && last.textContent === STUCK_TEXT;
  };
  await until(lastInView, "the stuck answer in view");
  await shot("stuck");
  return out;
}

async function searchBudget() {
  const out = {};
  const state = await searchSetUp(out);
  out.budget = await searchTurn(state, "find the liver lesion");
  await shot("budget");
  return out;
}

Object.assign(acts, { search, searchBudget });
