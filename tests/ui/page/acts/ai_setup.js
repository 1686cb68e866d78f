// The AI setup's act: cloud chosen, a source and its key (then "Set" only), a model
// picked, the connection tested against the test's gateway with a key it refuses and one
// it takes, a Credits sign-in through the browser and the loopback callback, and local
// mode, where the cloud parts refuse.

const aiCard = (mode) => $(`.mode-card[data-mode="${mode}"]`);
const aiLine = (root) => $$(".setting-note", root).map((n) => n.textContent).filter(Boolean).join(" ");

// Types `value` into the key field of `source` and waits for the badge to say "Set".
async function enterAiKey(source, value) {
  const input = await until(() => $("#ai-key-" + source), "the key field of " + source);
  input.value = value;
  input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  await until(() => $("#ai-key-" + source) !== input && $(`[data-setting] .badge.on`, $(`[data-detail="${source}"]`)), "the key to be set");
  return $(`[data-setting] .badge`, $(`[data-detail="${source}"]`)).textContent;
}

async function testAiConnection() {
  const button = await until(() => $$(".test-part button").find((b) => !b.disabled), "the test button");
  const before = $(".test-part .test-result")?.textContent;
  button.click();
  const result = await until(() => {
    const r = $(".test-part .test-result");
    return r && r.textContent !== before && r.textContent !== "Testing…" && r;
  }, "the test's answer");
  return { text: result.textContent, ok: result.classList.contains("ok") };
}

// Follows `place` ("Settings › AI › Cloud") as a person would: the tab of each name
// in turn, then a part of the screen by its heading (a heading may add a note in
// brackets); then finds `thing` there, when the sentence names one. Whether all was found.
async function followPlace(place, thing) {
  const [top, ...rest] = place.split(" › ");
  const first = $$(".topbar .tab").find((t) => t.textContent === top);
  if (!first) return false;
  first.click();
  let region = null;
  for (const name of rest) {
    const tab = $$("#settings-tabs:not([hidden]) .tab").find((t) => t.textContent === name);
    if (tab) {
      tab.click();
      if (document.body.dataset.shown !== tab.dataset.screen) return false;
      continue;
    }
    const screen = $(`#${document.body.dataset.shown}-screen`);
    const named = (h) => h.textContent === name || h.textContent.startsWith(name + " (");
    const part = await until(() => $$("legend, h1, h2, h3", screen).find(named) ?? "none", "the part " + name, 5000);
    if (part === "none" || !part.checkVisibility()) return false;
    region = part.closest("fieldset, section") ?? part.parentElement;
  }
  return thing ? await findThing(region ?? $(`#${document.body.dataset.shown}-screen`), thing) : true;
}

// Whether `thing` ("OpenRouter API key") is in `region`: a field labelled so, or a source
// named by its first words that, once chosen, shows a field labelled by the rest (the
// screen draws itself again, so that field is looked for on the screen).
async function findThing(region, thing) {
  const shown = (e) => e.checkVisibility();
  if ($$("label, legend, h3", region).some((l) => shown(l) && l.textContent === thing)) return true;
  const name = (s) => $("strong", s)?.textContent ?? "";
  const source = $$("[data-source]", region).find((s) => name(s) && thing.startsWith(name(s) + " "));
  if (!source || !shown(source)) return false;
  const rest = thing.slice(name(source).length + 1);
  const screen = $(`#${document.body.dataset.shown}-screen`);
  source.click();
  try {
    return shown(await until(() => $$(`[data-detail="${source.dataset.source}"] label`, screen).find((l) => l.textContent === rest), "the field " + rest, 5000));
  } catch {
    return false;
  }
}

async function aiSetup() {
  const out = {};
  const [gateway, wrongKey, goodKey, places] = LUMIVANE_TEST.folders;
  await acceptNotice(out);
  // A private gateway is an advanced setting; the test points the program at its own.
  await window.lumivane.invoke("settings_put", { name: "HALVORIX_AI_URL", value: gateway });
  document.querySelector('[data-screen="ai"]').click();
  await until(() => aiCard("cloud"), "the AI screen");
  out.before = { summary: $(".ai-summary").textContent, destination: $(".destination").textContent };
  await shot("choose-mode");

  aiCard("cloud").click();
  await until(() => aiCard("cloud").classList.contains("on"), "cloud mode");
  $('[data-source="halvorix"]').click();
  await until(() => $('[data-source="halvorix"].on') && $('[data-detail="halvorix"]'), "the Credits source");
  out.sourceChosen = $('[data-source="halvorix"]').getAttribute("aria-checked");

  out.badgeWrong = await enterAiKey("halvorix", wrongKey);
  out.wrongShown = document.body.innerText.includes(wrongKey) || $$("input").some((i) => i.value.includes(wrongKey));

  // A model other than the one shown, among those this source runs.
  const select = $("#ai-model");
  const other = $$("option", select).find((o) => o.value !== select.value && !o.textContent.includes("needs another source"));
  select.value = other.value;
  select.dispatchEvent(new Event("change", { bubbles: true }));
  await until(() => $("#ai-model") !== select && $("#ai-model").value === other.value, "the chosen model");
  out.model = { picked: other.value, status: (await window.lumivane.invoke("ai_setup_get", {})).model.id };

  out.testWrong = await testAiConnection();
  await shot("test-failed");
  out.badgeGood = await enterAiKey("halvorix", goodKey);
  out.testGood = await testAiConnection();
  out.cloud = { summary: $(".ai-summary").textContent, destination: $(".destination").textContent };
  await shot("cloud");

  // A source tested without its key says so until the key is saved; the ChatGPT source,
  // which this build cannot sign in to, says why before it is chosen.
  $('[data-source="openai"]').click();
  await until(() => $('[data-source="openai"].on') && $('[data-detail="openai"]'), "the OpenAI source");
  out.openaiNoKey = await testAiConnection();
  out.openaiKeyBadge = await enterAiKey("openai", "sk-test-" + "never-sent");
  out.openaiAfterKey = $(".test-part .test-result")?.textContent ?? "";
  const chatgpt = $('[data-source="chatgpt"]');
  out.chatgpt = { disabled: chatgpt.disabled, text: chatgpt.innerText };
  await shot("sources");
  $('[data-source="halvorix"]').click();
  await until(() => $('[data-source="halvorix"].on') && $('[data-detail="halvorix"]'), "the Credits source again");

  // The key typed in is replaced by a sign-in: disconnect, then connect through the browser.
  const disconnect = await until(() => $$('[data-account="credits"] button').find((b) => b.textContent === "Disconnect"), "Disconnect");
  disconnect.click();
  const connect = await until(() => $$('[data-account="credits"] button').find((b) => b.textContent === "Connect this computer"), () => "Connect; last seen " + $('[data-detail="halvorix"]')?.textContent);
  out.badgeAfterDisconnect = $('[data-detail="halvorix"] [data-setting] .badge').textContent;
  const signIn = new Promise((resolve) => window.lumivane.listen("credits-connect", resolve));
  connect.click();
  const copy = await until(() => $$(".sign-in-progress button").find((b) => b.textContent === "Copy the sign-in address"), "the sign-in under way");
  out.waiting = $(".sign-in-progress").textContent;
  await shot("signing-in");
  // The browser, played by the test, finishes the sign-in at the page's address.
  report({ log: "browser " + copy.title.slice(copy.title.indexOf("http")) });
  out.signIn = await signIn;
  await until(() => $('[data-account="credits"] .account-line'), "the account");
  out.account = $('[data-account="credits"] .account-line').textContent;
  out.badgeSignedIn = $('[data-detail="halvorix"] [data-setting] .badge').textContent;
  await shot("signed-in");

  aiCard("local").click();
  await until(() => aiCard("local").classList.contains("on") && $('[data-group="local"]'), "local mode");
  out.local = { summary: $(".ai-summary").textContent, destination: $(".destination").textContent, cloudLegend: $('[data-group="cloud"] legend').textContent };
  out.testLocal = await testAiConnection();
  // Disconnected here, then a new connection refused.
  const detail = () => aiLine($('[data-detail="halvorix"]'));
  $$('[data-account="credits"] button').find((b) => b.textContent === "Disconnect").click();
  const again = await until(() => $$('[data-account="credits"] button').find((b) => b.textContent === "Connect this computer"), "Connect in local mode");
  again.click();
  await until(() => detail() && !detail().endsWith("…"), "the connection's answer");
  out.connectLocal = detail();
  await shot("local-mode");

  document.querySelector('[data-screen="settings"]').click();
  await until(() => $('[data-points-to="ai"]'), "the settings' pointer");
  out.pointers = $$("[data-points-to]").map((p) => p.dataset.pointsTo);
  out.aiRowsInSettings = $$("[data-setting]", $("#settings-screen")).map((r) => r.dataset.setting).filter((k) => /^(AI_MODE|VELTRA_PROVIDER|AI_MODEL|(HALVORIX|OPENROUTER|OPENAI|GEMINI|ANTHROPIC)_API_KEY|LOCAL_ASSISTANT|MCP_.*)$/.test(k));
  $('[data-points-to="ai"] button').click();
  await until(() => document.body.dataset.shown === "ai", "the AI screen from the settings");
  window.scrollTo(0, 0);

  out.places = [];
  for (const [place, thing] of JSON.parse(places)) out.places.push({ place, thing, found: await followPlace(place, thing) });
  // The walk may have chosen another source to find a field; the Credits source again.
  document.querySelector('[data-screen="ai"]').click();
  await until(() => $('[data-source="halvorix"]'), "the sources");
  $('[data-source="halvorix"]').click();
  await until(() => $('[data-source="halvorix"].on') && $('[data-detail="halvorix"]'), "the Credits source after the walk");
  document.querySelector('[data-screen="ai"]').click();
  await until(() => $('[data-group="advanced"] [data-setting="HALVORIX_AI_URL"]'), "the advanced settings in Settings › AI");
  $('[data-group="advanced"]').scrollIntoView();
  await shot("advanced");
  return out;
}

Object.assign(acts, { aiSetup });
