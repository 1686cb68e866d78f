import assert from "node:assert/strict";
import { test } from "node:test";
import { VoiceStore } from "../src/features/assistant/voice_store";

test("the voice store follows the phases, keeps the heard words and hands on each utterance once", () => {
  const said: string[] = [];
  const store = new VoiceStore((text) => said.push(text));
  let changes = 0;
  store.onChange(() => changes++);
  assert.equal(store.label, "Voice off");
  store.apply({ type: "phase", phase: "starting", error: "" });
  assert.equal(store.active, true);
  store.apply({ type: "phase", phase: "listening", error: "" });
  store.apply({ type: "level", rms: 0.04 });
  assert.ok(store.level > 0.3 && store.level < 0.5);
  store.apply({ type: "interim", text: "Small pleural" });
  store.apply({ type: "phase", phase: "hearing", error: "" });
  assert.equal(store.label, "Hearing you");
  store.apply({ type: "interim", text: "" });
  store.apply({ type: "utterance", text: "Small pleural effusion." });
  store.apply({ type: "utterance", text: "   " });
  assert.deepEqual(said, ["Small pleural effusion."]);
  assert.equal(store.interim, "");
  // A failure drops the level and keeps its sentence until the next phase.
  store.apply({ type: "level", rms: Number.NaN });
  assert.equal(store.level, 0);
  store.apply({ type: "level", rms: 0.5 });
  store.apply({ type: "phase", phase: "error", error: "No microphone was found." });
  assert.equal(store.active, false);
  assert.equal(store.level, 0);
  assert.equal(store.error, "No microphone was found.");
  store.apply({ type: "phase", phase: "off", error: "" });
  assert.equal(store.error, "");
  assert.ok(changes >= 10);
});

test("a refused start shows its sentence; the back end's status restores a running session", () => {
  const store = new VoiceStore(() => {});
  store.refused("Voice mode is not configured. Add a Audrix API key in Settings.");
  assert.equal(store.phase, "error");
  assert.equal(store.label, "Voice stopped");
  store.restore({ configured: true, microphone: true, phase: "hearing", interim: "Lung", error: "" });
  assert.equal(store.active, true);
  assert.equal(store.interim, "Lung");
});
