// The assistant's chat panel against a scripted credits gateway (scripted_responses.py):
// a message refused while AI is off; the conversation kept over a visit to the library;
// "what is on this image?" with the image attached, streamed in; a hostile answer shown
// as text; three viewer actions as tool lines, run by the viewer; a new chat refused while an answer streams, that answer stopped; a rate limit
// said in the provider's words; and a new chat.

const chatPanel = () => $(".chat-panel");
const chatSend = () => $(".chat-send", chatPanel());
const answering = () => chatSend().textContent === "Stop";
const chatEntries = () => $$(".chat-log > *", chatPanel()).map((node) => ({ kind: node.className, text: node.textContent }));
const lastAnswer = () => $$(".chat-msg.answer", chatPanel()).at(-1);
const chatNotice = () => { const n = $(".chat-notice", chatPanel()); return n.hidden ? "" : n.textContent; };

// Types `text` and presses Enter; whether the key was taken (and so kept out of the box).
function sayToAssistant(text, image = false) {
  const input = $(".chat-input", chatPanel());
  input.value = text;
  $(".chat-attach input", chatPanel()).checked = image;
  const enter = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
  input.dispatchEvent(enter);
  return enter.defaultPrevented;
}

// The turn's end: its chat-idle among the events `heard`, and the panel ready again.
const turnOver = (heard, what) => until(() => heard.includes("idle") && !answering() && !chatSend().disabled, what);

// Every element under `node` with its attributes, to show that the answer holds only the
// formatted-text renderer's bare elements.
const elementsUnder = (node) => $$("*", node).map((e) => ({ tag: e.tagName.toLowerCase(), attributes: e.getAttributeNames() }));

// The chat answered by the scripted gateway with `key`, in AI mode `mode`, without the
// navigator's decisions.
async function answerBy(gateway, key, mode) {
  for (const [name, value] of [["HALVORIX_AI_URL", gateway], ["HALVORIX_API_KEY", key], ["VELTRA_PROVIDER", "halvorix"],
    ["NAVIGATOR", "off"], ["AI_MODE", mode]]) {
    await window.lumivane.invoke("settings_put", { name, value });
  }
}

async function assistant() {
  const out = {};
  const [folder, gateway, key] = LUMIVANE_TEST.folders;
  await acceptNotice(out);
  await answerBy(gateway, key, "off");
  const heard = [];
  window.lumivane.listen("chat-event", (event) => heard.push(event));
  window.lumivane.listen("chat-idle", () => heard.push("idle"));
  await importFolders([folder]);
  const series = ctSmall(await window.lumivane.invoke("list_studies", {}));
  await openSeriesById(series.id);
  toolbarButton("Assistant").click();
  await until(() => !chatPanel().hidden && !$(".chat-problem", chatPanel()).hidden, "the assistant with its problem");

  // AI off: the message is refused with its sentence, and waits in the box.
  const status = await window.lumivane.invoke("chat_status", {});
  out.offStatus = { problem: $(".chat-problem", chatPanel()).textContent, expected: status.problem, configured: status.configured };
  sayToAssistant("hello");
  await until(() => chatNotice(), "the refusal");
  out.refused = { notice: chatNotice(), entries: chatEntries(), input: $(".chat-input", chatPanel()).value, answering: answering() };
  await shot("refused");

  // AI on; the panel tells who answers once the viewer is shown again, and the
  // conversation is still there.
  await window.lumivane.invoke("settings_put", { name: "AI_MODE", value: "cloud" });
  document.querySelector('[data-screen="library"]').click();
  await sleep(300);
  document.querySelector('[data-screen="viewer"]').click();
  await until(() => $(".chat-problem", chatPanel()).hidden && $(".chat-status", chatPanel()).textContent, "the assistant set up");
  out.onStatus = { line: $(".chat-status", chatPanel()).textContent, notice: chatNotice(), input: $(".chat-input", chatPanel()).value, open: !chatPanel().hidden };

  // The image attached; Shift+Enter stays in the box, Enter sends.
  const input = $(".chat-input", chatPanel());
  input.value = "what is on this image?";
  const shiftEnter = new KeyboardEvent("keydown", { key: "Enter", shiftKey: true, bubbles: true, cancelable: true });
  input.dispatchEvent(shiftEnter);
  out.shiftEnter = { taken: shiftEnter.defaultPrevented, answering: answering() };
  heard.length = 0;
  out.enterTaken = sayToAssistant("what is on this image?", true);
  await until(() => lastAnswer()?.textContent.startsWith("A chest CT"), "the first words of the answer");
  out.streaming = { answer: lastAnswer().textContent, answering: answering(), input: input.value };
  await shot("streaming");
  await turnOver(heard, "the answer's end");
  out.answered = { entries: chatEntries(), heard: heard.slice() };

  // A hostile answer is text.
  heard.length = 0;
  sayToAssistant("Tell me what you found.");
  await turnOver(heard, "the hostile answer");
  const hostile = lastAnswer();
  out.hostile = { text: hostile.textContent, elements: elementsUnder(hostile), ran: window.lumivaneHostile ?? null,
    inPanel: $$("img, a, script, b, i", chatPanel()).length, heard: heard.slice() };
  await shot("hostile");

  // Three viewer actions, run by the page's own executors.
  const calls = [];
  window.lumivane.listen("viewer-tool", (call) => calls.push({ name: call.name, args: call.args }));
  heard.length = 0;
  sayToAssistant("Go to image 12, set a soft-tissue window and look.");
  await until(() => $$(".tool-line", chatPanel()).length === 3, "three tool lines");
  await shot("tools");
  await turnOver(heard, "the answer after the tools");
  const pane = $(".viewport.active");
  out.tools = { lines: $$(".tool-line", chatPanel()).map((l) => ({ state: l.dataset.state, text: l.textContent })), calls, heard: heard.slice(),
    shown: { image: imageIndex(pane), window: overlay(pane, "bottom-right") } };
  await shot("tools-done");

  // An answer stopped while it streams; a new chat meanwhile is refused.
  heard.length = 0;
  sayToAssistant("Describe the whole study.");
  await until(() => chatEntries().at(-1).kind === "chat-msg answer" && chatEntries().at(-2).text === "Describe the whole study." && answering(),
    "the answer to stop");
  // Each leaves the keyboard in the message box, wherever it was.
  const typing = () => document.activeElement === $(".chat-input", chatPanel());
  document.activeElement?.blur();
  $(".chat-new", chatPanel()).click();
  await until(() => chatNotice(), "the new chat refused");
  out.newChatRefused = { notice: chatNotice(), entries: chatEntries().length, typing: typing() };
  document.activeElement?.blur();
  chatSend().click();
  await turnOver(heard, "the stop");
  out.stopped = { last: chatEntries().slice(-3), notice: chatNotice(), heard: heard.slice(), typing: typing(),
    colour: getComputedStyle($$(".chat-log > *", chatPanel()).at(-1)).color };
  await shot("stopped");

  // A rate limit, in the provider's words.
  heard.length = 0;
  sayToAssistant("And now?");
  await turnOver(heard, "the rate limit");
  out.rateLimited = { last: chatEntries().at(-1), heard: heard.slice() };
  await shot("rate-limit");

  // The key refused by the provider: the place its sentence names, followed by its names.
  heard.length = 0;
  sayToAssistant("And again?");
  await turnOver(heard, "the refused key");
  const rejected = chatEntries().at(-1);
  await shot("rejected-key");
  const place = /in (Settings(?: \u203a [A-Z]\w*)?)/.exec(rejected.text)?.[1] ?? null;
  const found = place ? await followPlace(place, null) : false;
  const keyField = await until(() => $("#ai-key-halvorix"), "the key's field", 5000).then((f) => f.checkVisibility(), () => false);
  await shot("rejected-key-place");
  out.rejectedKey = { last: rejected, place, found, keyField, screen: document.body.dataset.shown };
  document.querySelector('[data-screen="viewer"]').click();
  await until(() => !chatPanel().hidden && chatPanel().checkVisibility(), "the assistant again");

  // The conversation stays while the user looks at the library.
  const kept = chatEntries();
  document.querySelector('[data-screen="library"]').click();
  await sleep(300);
  document.querySelector('[data-screen="viewer"]').click();
  await sleep(300);
  out.kept = { before: kept.length, same: JSON.stringify(chatEntries()) === JSON.stringify(kept) };

  // A new chat empties the conversation, here and in the back end.
  const before = (await window.lumivane.invoke("chat_status", {})).generation;
  $(".chat-new", chatPanel()).click();
  await until(() => chatEntries().length === 0, "the new chat");
  out.newChat = { generation: (await window.lumivane.invoke("chat_status", {})).generation - before, empty: !$(".chat-empty", chatPanel()).hidden };

  // An answer's Markdown formatted: bold, italics, a code span, a list and a link, which
  // opens outside the window; its markup still text.
  heard.length = 0;
  sayToAssistant("Summarise it.");
  await turnOver(heard, "the formatted answer");
  const formatted = lastAnswer();
  const link = $("a", formatted);
  out.formatted = { tags: elementsUnder(formatted).map((e) => e.tag), text: formatted.textContent, ran: window.lumivaneHostile ?? null,
    link: link && { href: link.getAttribute("href"), target: link.getAttribute("target"), text: link.textContent } };
  const page = location.href;
  link?.click();
  await sleep(500);
  out.formatted.stayed = location.href === page;
  await shot("formatted");

  // A provider that never answers: after a few seconds the time waited shows beside Stop.
  heard.length = 0;
  sayToAssistant("Are you there?");
  const waited = await until(() => { const w = $(".chat-waited", chatPanel()); return !w.hidden && w; }, "the time waited", 20000);
  out.waited = { text: waited.textContent, answering: answering() };
  await shot("waiting");
  chatSend().click();
  await turnOver(heard, "the silent answer stopped");
  out.waited.after = $(".chat-waited", chatPanel()).hidden;

  // Local mode chosen (by a real click) while a cloud answer runs stops it: the exchanges
  // before stay, the turn notes why as the user's own doing, and a line says where the
  // assistant's new conversation begins. Cloud chosen again, the note's "nothing more is
  // sent out" goes, the stop itself still said.
  heard.length = 0;
  const earlier = chatEntries();
  sayToAssistant("Describe it again.");
  await until(() => answering() && chatEntries().at(-1)?.text === "Describe it again.", "the answer under way");
  await sleep(500);
  const chooseMode = async (mode) => {
    document.querySelector('[data-screen="ai"]').click();
    const card = await until(() => $(`.mode-card[data-mode="${mode}"]`), "the mode card " + mode);
    await realClick(centreOf(card));
    await until(() => $(`.mode-card[data-mode="${mode}"]`).classList.contains("on"), "the mode " + mode + " chosen");
    document.querySelector('[data-screen="viewer"]').click();
  };
  await chooseMode("local");
  await turnOver(heard, "the stop by local mode");
  const restarted = () => chatEntries().at(-1)?.kind === "chat-restart";
  await until(restarted, () => "the new conversation's line; last seen " + JSON.stringify(chatEntries().slice(-2)));
  const note = $$(".chat-stopped", chatPanel()).at(-1);
  out.localStop = { before: earlier, after: chatEntries(), heard: heard.slice(), colour: getComputedStyle(note).color };
  await shot("local-stop");
  await chooseMode("cloud");
  await until(() => !chatEntries().some((e) => e.text.startsWith("Local mode")), () => "the note to go; last seen " + JSON.stringify(chatEntries().slice(-3)));
  out.cloudAgain = chatEntries();
  await shot("cloud-again");
  return out;
}

// The web process ended twice, as a crash ends it. First while an answer streams, with
// the Assistant and Report panels open after an earlier exchange: the page loaded again
// opens both panels and shows the conversation as it was, the answer under way as far as
// it came and said to be cut off, and nothing of the rest of it, which came while no page
// listened. Then again at once: the window shows a page of its own with its sentence and
// a link, and the link loads the page again, panels and conversation as they were. The
// act runs anew in each page; what it saw is kept in the session's storage.
const CRASH_STAGE = "lumivane-test.chatAfterCrash";
const INTERRUPTED = "The page was reloaded while this answer came in, so the rest of it is not shown.";

async function chatAfterCrash() {
  const kept = JSON.parse(sessionStorage.getItem(CRASH_STAGE) ?? '{"stage": 0, "out": {}}');
  const next = (stage) => sessionStorage.setItem(CRASH_STAGE, JSON.stringify({ stage, out: kept.out }));
  const endWebProcess = () => {
    report({ crash: "reload" });
    report({ log: "end the web process" });
    return new Promise(() => {});
  };
  const { out } = kept;
  report({ log: "stage " + kept.stage + " at " + location.href });
  if (location.pathname === "/stopped.html") {
    out.stoppedPage = { text: $("#stopped")?.textContent ?? document.body.textContent, link: $("#load-again")?.textContent ?? null,
      background: getComputedStyle(document.body).backgroundColor };
    await shot("stopped-page");
    next(3);
    await realClick(centreOf($("#load-again")));
    return new Promise(() => {});
  }
  if (kept.stage === 0) {
    const [folder, gateway, key] = LUMIVANE_TEST.folders;
    await acceptNotice(out);
    await answerBy(gateway, key, "cloud");
    const heard = [];
    window.lumivane.listen("chat-idle", () => heard.push("idle"));
    await importFolders([folder]);
    await openSeriesById(ctSmall(await window.lumivane.invoke("list_studies", {})).id);
    toolbarButton("Report").click();
    toolbarButton("Assistant").click();
    await until(() => !chatPanel().hidden && $(".chat-status", chatPanel()).textContent, "the assistant set up");
    sayToAssistant("what is on this image?");
    await turnOver(heard, "the first answer");
    sayToAssistant("Describe the whole study.");
    await until(() => chatEntries().at(-2)?.text === "Describe the whole study." && chatEntries().at(-1).kind === "chat-msg answer" && answering(),
      "the second answer under way");
    out.before = { entries: chatEntries(), panels: $$(".viewer-body aside").filter((p) => !p.hidden).map((p) => p.getAttribute("aria-label")) };
    await shot("before-crash");
    next(1);
    return endWebProcess();
  }
  await until(() => document.body.dataset.workspace === "ready", "the saved work");
  await until(() => !chatPanel().hidden && $(".chat-status", chatPanel()).textContent, "the assistant open again", 20000).catch(() => {});
  await painted();
  const seen = () => ({ entries: chatEntries(), panels: $$(".viewer-body aside").filter((p) => !p.hidden).map((p) => p.getAttribute("aria-label")),
    interruptedColour: $$(".chat-stopped", chatPanel()).map((n) => getComputedStyle(n).color) });
  if (kept.stage === 1) {
    // Ended again at once, well within the window's quiet time after a reload.
    out.reloaded = seen();
    report({ log: "reloaded " + JSON.stringify(out.reloaded) });
    await shot("reloaded");
    next(2);
    return endWebProcess();
  }
  // Loaded by the small page's link, once the answer's turn has ended in the back end.
  await until(async () => !(await window.lumivane.invoke("chat_status", {})).busy, "the turn over the reloads to end", 30000);
  await until(() => !answering(), "Send again");
  await sleep(500);
  out.again = seen();
  out.again.href = location.pathname;
  await shot("loaded-again");
  sessionStorage.removeItem(CRASH_STAGE);
  return out;
}

Object.assign(acts, { assistant, chatAfterCrash });
