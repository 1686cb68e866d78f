// The settings' act: a choice, a secret never shown back, a text.

async function settings() {
  const out = {};
  document.querySelector('[data-screen="settings"]').click();
  const channel = await until(() => $("#setting-UPDATE_CHANNEL"), "the settings");
  channel.value = "beta";
  channel.dispatchEvent(new Event("change", { bubbles: true }));
  await until(() => $("#setting-UPDATE_CHANNEL") !== channel, "the saved channel");
  out.channel = $("#setting-UPDATE_CHANNEL").value;
  const secret = "sk-test-" + "0123456789abcdef";
  const input = $("#setting-AUDRIX_API_KEY");
  input.value = secret;
  input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  await until(() => $('[data-setting="AUDRIX_API_KEY"] .badge.on'), "the secret to be set");
  out.secretBadge = $('[data-setting="AUDRIX_API_KEY"] .badge.on').textContent;
  out.secretShown = document.body.innerText.includes(secret) || $$("input").some((i) => i.value.includes(secret));
  const text = $("#setting-AUDRIX_MODEL");
  text.value = "soniox/stt-rt-v4";
  text.dispatchEvent(new Event("change", { bubbles: true }));
  await until(() => $("#setting-AUDRIX_MODEL") !== text, "the text");
  out.text = $("#setting-AUDRIX_MODEL").value;
  const status = await window.lumivane.invoke("settings_get", {});
  out.secrets = status.secrets;
  out.values = status.values;
  window.scrollTo(0, 0);
  return out;
}

Object.assign(acts, { settings });
