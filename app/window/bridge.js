// The command channel's end in the page. It runs in a script world of the window's own,
// which the page's scripts cannot reach, and only in the top frame of the app's page: the
// page asks for commands through window messages, and only messages of this window from
// the app's origin are taken. A frame of any other origin has no channel, and its
// messages are left unanswered.
"use strict";
(() => {
  const appOrigin = "lumivane-app://localhost";
  if (window !== window.top || window.origin !== appOrigin) return;
  const channel = window.webkit.messageHandlers.ipc;

  window.addEventListener("message", async (event) => {
    if (event.source !== window || event.origin !== appOrigin) return;
    const data = event.data;
    if (!data || data.lumivane !== "invoke" || typeof data.cmd !== "string") return;
    let reply;
    try {
      reply = JSON.parse(await channel.postMessage(JSON.stringify({ cmd: data.cmd, args: data.args })));
    } catch (error) {
      reply = { ok: false, error: "The command channel failed: " + String(error) };
    }
    window.postMessage(
        { lumivane: "reply", id: data.id, ok: reply.ok === true, value: reply.value, error: reply.error },
        appOrigin);
  });

  // The window calls this for every event, with the payload as JSON text.
  globalThis.lumivaneEvent = (name, payload) => {
    window.postMessage({ lumivane: "event", name, payload: JSON.parse(payload) }, appOrigin);
  };
})();
