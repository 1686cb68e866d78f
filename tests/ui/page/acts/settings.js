// The settings' act: a choice, a secret never shown back, a port.

async function settings() {
  const out = {};
  document.querySelector('[data-screen="settings"]').click();
  const mode = await until(() => $("#setting-AI_MODE"), "the settings");
  mode.value = "local";
  mode.dispatchEvent(new Event("change", { bubbles: true }));
  await until(() => $("#setting-AI_MODE") !== mode, "the saved mode");
  out.mode = $("#setting-AI_MODE").value;
  const secret = "sk-test-" + "0123456789abcdef";
  const input = $("#setting-OPENAI_API_KEY");
  input.value = secret;
  input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  await until(() => $('[data-setting="OPENAI_API_KEY"] .badge.on'), "the secret to be set");
  out.secretBadge = $('[data-setting="OPENAI_API_KEY"] .badge.on').textContent;
  out.secretShown = document.body.innerText.includes(secret) || $$("input").some((i) => i.value.includes(secret));
  const bad = $("#setting-MCP_PORT");
  bad.value = "7437";
  bad.dispatchEvent(new Event("change", { bubbles: true }));
  await until(() => $("#setting-MCP_PORT") !== bad, "the port");
  out.port = $("#setting-MCP_PORT").value;
  const status = await window.lumivane.invoke("settings_get", {});
  out.secrets = status.secrets;
  out.values = status.values;
  window.scrollTo(0, 0);
  return out;
}

Object.assign(acts, { settings });
