// The assistant's navigator in the chat panel, routed by a scripted decisions service
// behind the test's credits gateway (page_navigator.py): each direct request moves the
// real viewer and is answered with its fixed sentence, a dictation goes to the report
// without the decisions service, and a low-confidence or compound request goes to the
// model's loop and leaves the viewer where it was. Uses the chat panel's helpers of
// assistant.js and the marks helpers of work.js.

const NAVIGATOR_DICTATION = "Add this to the report: 5 mm nodule right lower lobe";

async function assistantNavigator() {
  const out = {};
  const [phantom, single, gateway, key] = LUMIVANE_TEST.folders;
  await acceptNotice(out);
  for (const [name, value] of [["HALVORIX_AI_URL", gateway], ["HALVORIX_API_KEY", key], ["VELTRA_PROVIDER", "halvorix"],
    ["AI_MODE", "cloud"]]) {
    await window.lumivane.invoke("settings_put", { name, value });
  }
  const heard = [], calls = [];
  window.lumivane.listen("chat-event", (event) => heard.push(event));
  window.lumivane.listen("chat-idle", () => heard.push("idle"));
  window.lumivane.listen("viewer-tool", (call) => calls.push({ name: call.name, args: call.args }));
  await importFolders([phantom, single]);
  const { series, studies } = await openPhantom();
  const other = ctSmall(studies);
  out.series = { phantom: series.id, single: other.id, images: series.instances.length };

  // One length on the phantom, for the undo to take back.
  let pane = $(".viewport.active");
  await until(() => $(".work-panel .mark, .work-panel .none"), "the marks panel");
  await drawWith("Length", 1, () => drag(pane, pixelPoint(pane, 128, 14, 20), pixelPoint(pane, 128, 114, 20)));
  await saved((w) => w.annotations.length === 1, "the length");

  toolbarButton("Assistant").click();
  await until(() => !chatPanel().hidden && $(".chat-problem", chatPanel()).hidden && $(".chat-status", chatPanel()).textContent, "the assistant set up");
  out.status = await window.lumivane.invoke("chat_status", {});

  // One message: its events, the viewer tools the page ran, the answer, and what the
  // active viewport shows once the turn is over.
  const turn = async (message, name) => {
    heard.length = 0;
    calls.length = 0;
    sayToAssistant(message);
    await turnOver(heard, "the answer to " + message);
    pane = $(".viewport.active");
    await waitForImage(pane);
    const seen = { message, answer: lastAnswer()?.textContent ?? null, heard: heard.slice(), calls: calls.slice(),
      image: imageIndex(pane), window: shownWindow(pane), series: $(".series-item.on")?.dataset.series ?? null };
    if (name) await shot(name);
    return seen;
  };

  out.turns = [];
  out.turns.push(await turn("go to image 12", "image-12"));
  const lung = await turn("lung window", "lung");
  // The picture itself in the lung window, against the back end's frame values.
  lung.picture = await checkAgainstFrame(pane, series, { center: -600, width: 1500 });
  out.turns.push(lung);
  const more = await turn("three more images");
  more.picture = await checkAgainstFrame(pane, series, { center: -600, width: 1500 });
  out.turns.push(more);

  // To the model's loop: the router is unsure, or the request holds two actions.
  out.loop = [await turn("is this a nodule?"), await turn("go to image 30 and zoom in", "loop")];

  out.turns.push(await turn("next series", "next-series"));
  const undo = await turn("undo");
  undo.annotations = (await saved((w) => w.annotations.length === 0, "the length undone")).annotations.length;
  out.turns.push(undo);

  // Asked by words, the keyboard on nothing in particular (as after speech): the report
  // opens with its list of templates, which leaves the keyboard where it was.
  document.activeElement?.blur();
  const report = await turn("open the report");
  const panel = $(".report-panel");
  const picker = $(".template-picker", panel);
  await until(() => !picker.hidden && $$(".template-item", picker).length > 0, "the templates beside the report");
  await painted();
  const focused = document.activeElement;
  report.panel = { open: !panel.hidden, template: $(".template-name", panel).textContent, picker: !picker.hidden,
    typingIn: !focused || focused === document.body ? "nothing" : focused.className };
  // What the report's own search makes of the words, for the expected sentence.
  report.search = await window.lumivane.invoke("report_search", { query: "open the report", modality: "CT" });
  out.turns.push(report);

  // The report closed, then opened again by a dictation, its list of templates still
  // there: Escape in the list closes it.
  $(".panel-head .close", panel).click();
  await until(() => panel.hidden, "the report closed");
  const dictated = await turn(NAVIGATOR_DICTATION, "dictation");
  dictated.observations = $$(".observation-text", panel).map((o) => o.textContent);
  await until(() => !picker.hidden && $$(".template-item", picker).length > 0, "the templates beside the dictation");
  dictated.picker = { open: !picker.hidden };
  await realClick(centreOf($(".template-search", picker)));
  await realKeys("Escape");
  dictated.picker.afterEscape = await until(() => picker.hidden && "closed", "the templates closed by Escape", 5000).catch(() => "open");
  await painted();
  dictated.picker.stillClosed = picker.hidden;
  await shot("dictation-escape");
  out.turns.push(dictated);
  out.entries = chatEntries();
  return out;
}

Object.assign(acts, { navigator: assistantNavigator });
