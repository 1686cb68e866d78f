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
  // The page's ids are the page's; the window answers by ids of the bridge's own, which a
  // new page load (a new bridge) never reuses.
  const load = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join("");
  const waiting = new Map();
  let calls = 0;

  // Answers and events reach the page as their JSON text, which the page reads: a message
  // copies a text at once, where a large answer's objects (the library's list) took several
  // times as long to copy as to read.
  const answer = (call, replyText) => {
    const id = waiting.get(call);
    if (id === undefined) return;
    waiting.delete(call);
    window.postMessage({ lumivane: "reply", id, reply: replyText }, appOrigin);
  };

  window.addEventListener("message", async (event) => {
    if (event.source !== window || event.origin !== appOrigin) return;
    const data = event.data;
    // The socket of the large bodies (the window appends `bodySocket`), for the page alone.
    if (data && data.lumivane === "body-socket-ask") {
      window.postMessage({ lumivane: "body-socket", socket: bodySocket }, appOrigin);
      return;
    }
    if (!data || data.lumivane !== "invoke" || typeof data.cmd !== "string") return;
    const call = load + ":" + ++calls;
    waiting.set(call, data.id);
    try {
      // The window takes the call at once and answers through lumivaneReply; only a call
      // it cannot read is answered here.
      const refusal = await channel.postMessage(JSON.stringify({ cmd: data.cmd, args: data.args, call }));
      if (typeof refusal === "string") answer(call, refusal);
    } catch (error) {
      answer(call, JSON.stringify({ ok: false, error: "The command channel failed: " + String(error) }));
    }
  });

  // The window calls this with each call's answer, as JSON text.
  globalThis.lumivaneReply = (call, reply) => answer(call, reply);

  // The window calls this for every event, with the payload as JSON text.
  globalThis.lumivaneEvent = (name, payload) => {
    window.postMessage({ lumivane: "event", name, payload }, appOrigin);
  };
})();
