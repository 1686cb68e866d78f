import assert from "node:assert/strict";
import { test } from "node:test";
import { ChatStore } from "../src/features/assistant/chat_store";

const entries = (store: ChatStore) => store.entries().map((s) => s.entry);

test("a turn's answer streams into one entry per run of text, each tool call one line that changes in place", () => {
  const store = new ChatStore();
  store.sent("go to image 12 and describe it", false);
  assert.equal(store.busy, true);
  store.apply({ type: "text", delta: "Going " });
  store.apply({ type: "text", delta: "there." });
  store.apply({ type: "tool", id: "c1", name: "navigate_viewer_slice", title: "Go to image 12", status: "running" });
  const line = store.entries().at(-1)!;
  store.apply({ type: "tool", id: "c2", name: "capture_viewport", title: "", status: "running" });
  store.apply({ type: "tool", id: "c1", name: "navigate_viewer_slice", title: "Go to image 12", status: "done" });
  store.apply({ type: "tool", id: "c2", name: "capture_viewport", title: "", status: "error", detail: "The viewer closed before answering." });
  store.apply({ type: "text", delta: "A chest CT." });
  store.apply({ type: "done" });
  assert.deepEqual(entries(store), [
    { kind: "user", text: "go to image 12 and describe it", image: false },
    { kind: "answer", text: "Going there." },
    { kind: "tool", id: "c1", title: "Go to image 12", state: "done", detail: "" },
    { kind: "tool", id: "c2", title: "capture_viewport", state: "error", detail: "The viewer closed before answering." },
    { kind: "answer", text: "A chest CT." },
  ]);
  // The line is the same entry, redrawn: its version moved on.
  assert.equal(store.entries()[2], line);
  assert.equal(line.version, 1);
  assert.equal(store.busy, true, "only chat-idle ends the turn");
  store.idle();
  assert.equal(store.busy, false);
});

test("a stop leaves a running call shown as stopped and the sentence in the conversation, as no failure", () => {
  const store = new ChatStore();
  store.sent("what is on this image?", true);
  store.apply({ type: "tool", id: "c1", name: "capture_viewport", title: "Capture the view", status: "running" });
  store.stop();
  assert.equal(store.stopping, true);
  store.apply({ type: "error", message: "The response was stopped." });
  store.idle();
  assert.deepEqual(entries(store).slice(1), [
    { kind: "tool", id: "c1", title: "Capture the view", state: "stopped", detail: "" },
    { kind: "stopped", text: "The response was stopped." },
  ]);
  assert.equal(store.stopping, false);
});

// Local mode turned on stops the turn and resets the back end's conversation; the page
// may learn of the stop, the turn's end and the reset in any order.
test("a stop by the user's change outside the turn is a note that outlives the reset and goes once the change is undone", () => {
  const reason = "Local mode was turned on.";
  const turnWith = (store: ChatStore) => {
    store.sent("describe it", false);
    store.apply({ type: "text", delta: "It shows" });
  };
  const orders: [string, (store: ChatStore) => void][] = [
    ["stop told first", (store) => {
      store.stoppedBy(reason);
      store.apply({ type: "error", message: "The response was stopped." });
      store.idle();
      store.reset();
    }],
    ["failure first", (store) => {
      store.apply({ type: "error", message: "The response was stopped." });
      store.stoppedBy(reason);
      store.idle();
      store.reset();
    }],
    ["reset first", (store) => {
      store.apply({ type: "error", message: "The response was stopped." });
      store.idle();
      store.reset();
      store.stoppedBy(reason);
    }],
  ];
  for (const [name, order] of orders) {
    const store = new ChatStore();
    store.sent("hello", false);
    store.apply({ type: "text", delta: "Hello." });
    store.idle();
    turnWith(store);
    order(store);
    const exchanges = [{ kind: "user", text: "hello", image: false }, { kind: "answer", text: "Hello." },
      { kind: "user", text: "describe it", image: false }, { kind: "answer", text: "It shows" }];
    assert.deepEqual(entries(store), [...exchanges, { kind: "stopped", text: reason, plain: "The response was stopped." }, { kind: "restart" }], name);
    store.causeEnded(reason);
    store.reset();
    assert.deepEqual(entries(store), [...exchanges, { kind: "stopped", text: "The response was stopped." }, { kind: "restart" }], name);
  }
  // A turn that ended well is not said to be stopped.
  const store = new ChatStore();
  turnWith(store);
  store.apply({ type: "done" });
  store.idle();
  store.reset();
  store.stoppedBy(reason);
  assert.deepEqual(entries(store).map((e) => e.kind), ["user", "answer", "restart"], "ended well");
});

test("a refused message leaves the conversation and its refusal is the notice until the next message", () => {
  const store = new ChatStore();
  store.sent("first", false);
  store.apply({ type: "text", delta: "An answer." });
  store.idle();
  store.sent("second", false);
  store.refused("AI is off. Turn it on in Settings.");
  assert.deepEqual(entries(store), [
    { kind: "user", text: "first", image: false },
    { kind: "answer", text: "An answer." },
  ]);
  assert.equal(store.busy, false);
  assert.equal(store.notice, "AI is off. Turn it on in Settings.");
  store.sent("third", false);
  assert.equal(store.notice, "");
  store.failed("Stop the response before starting a new chat.");
  assert.equal(entries(store).length, 3, "a refusal outside the turn leaves the conversation");
  store.idle();
  assert.equal(store.notice, "", "the turn's end makes the refusal moot");
  store.failed("No image is shown.");
  store.clear();
  assert.deepEqual(entries(store), []);
  assert.equal(store.notice, "");
});

// The panel asks for the back end's status on setup changes and at each turn's end; an
// answer may come back after a `chat-idle` heard since it was asked.
test("a status asked before the turn's end and heard after it neither brings Stop back nor loses the reset", () => {
  const store = new ChatStore();
  store.statusHeard({ busy: false, generation: 1 }, store.ends);
  store.sent("describe it", false);
  store.apply({ type: "text", delta: "It shows" });
  const asked = store.ends;
  store.apply({ type: "error", message: "The response was stopped." });
  store.idle();
  store.statusHeard({ busy: true, generation: 2 }, asked);
  assert.equal(store.busy, false, "that turn is over");
  assert.equal(entries(store).at(-1)!.kind, "restart", "the conversation was reset there");
  store.statusHeard({ busy: false, generation: 2 }, store.ends);
  assert.equal(store.busy, false);
});

test("a turn running in the back end that the page did not start makes it busy, and a reset waits for its end", () => {
  const store = new ChatStore();
  store.sent("first", false);
  store.apply({ type: "text", delta: "An answer." });
  store.apply({ type: "done" });
  store.idle();
  store.statusHeard({ busy: false, generation: 1 }, store.ends);
  store.statusHeard({ busy: true, generation: 2 }, store.ends);
  assert.equal(store.busy, true, "as after a reload");
  assert.equal(entries(store).length, 2, "no reset while the turn runs");
  store.idle();
  store.statusHeard({ busy: false, generation: 2 }, store.ends);
  assert.deepEqual(entries(store).map((e) => e.kind), ["user", "answer", "restart"]);
});
