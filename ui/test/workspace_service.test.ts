import assert from "node:assert/strict";
import { test } from "node:test";
import { ReportStore } from "../src/features/reports/report_store";
import { WorkspaceService } from "../src/services/workspace_service";
import { DEFAULT_NAVIGATION, type KeyImage, type Report, type Workspace } from "../src/services/workspace_records";

// The page's toasts have no host here.
(globalThis as { document?: unknown }).document ??= { getElementById: () => null };

// A back end door that answers `workspace_load` with `stored` (and nothing damaged) and holds every
// `workspace_put` until the test lets it end (or fail).
function door(stored: Partial<Workspace> = {}) {
  const puts: { part: string; value: unknown; end: () => void; fail: () => void }[] = [];
  const call = (command: string, args: Record<string, unknown> = {}) => {
    if (command === "workspace_load") {
      return Promise.resolve({ version: 1, navigation: DEFAULT_NAVIGATION, studyViews: {}, seriesViews: {}, annotations: [], keyImages: [], notes: [], reports: [], studies: [], ...stored });
    }
    if (command === 'workspace_damaged') return Promise.resolve([]);
    assert.equal(command, "workspace_put");
    return new Promise<void>((resolve, reject) => {
      puts.push({ part: args.part as string, value: structuredClone(args.value), end: () => resolve(), fail: () => reject(new Error("The disk is full.")) });
    });
  };
  return { call, puts };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
const key = (id: string): KeyImage => ({ id, name: id, view: { target: { studyUID: "st", seriesUID: "se", instanceUID: id, frame: 1 } }, createdAt: "t" });
const report = (id: string, text: string): Report => ({ id, studyUID: "st", templateId: null, observations: [], text, generatedAt: null, updatedAt: "t" });

test("a load fills every slice and tells each listener once", async () => {
  const { call } = door({ keyImages: [key("a")], reports: [report("r", "x")] });
  const workspace = new WorkspaceService(call);
  let told = 0, keysTold = 0;
  workspace.subscribe(["keyImages", "reports", "notes"], () => told++);
  const stop = workspace.keyImages.subscribe(() => keysTold++);
  await workspace.load();
  assert.deepEqual(workspace.keyImages.get(), [key("a")]);
  assert.equal(workspace.reports.get()[0].text, "x");
  assert.deepEqual([told, keysTold], [1, 1]);
  stop();
  workspace.keyImages.set([]);
  assert.deepEqual([told, keysTold], [2, 1]);
});

test("one save of a part at a time, and the latest value wins", async () => {
  const { call, puts } = door();
  const workspace = new WorkspaceService(call);
  workspace.keyImages.set([key("a")]);
  workspace.keyImages.set([key("b")]);
  workspace.keyImages.set([key("c")]);
  workspace.notes.set([]);
  assert.deepEqual(puts.map((p) => p.part), ["keyImages", "notes"]);
  puts[0].fail(); // a failed save still lets the next one go
  await tick();
  assert.deepEqual(puts.map((p) => p.part), ["keyImages", "notes", "keyImages"]);
  assert.deepEqual(puts[2].value, [key("c")]);
  let settled = false;
  const waiting = workspace.settled().then(() => (settled = true));
  await tick();
  assert.equal(settled, false);
  puts[1].end();
  puts[2].end();
  await waiting;
  assert.equal(puts.length, 3);
});

test("a part saved later waits for rest, tells no one, and goes at once when settled", async () => {
  const { call, puts } = door();
  const workspace = new WorkspaceService(call);
  const store = new ReportStore(workspace);
  let told = 0;
  store.onChange(() => told++);
  store.set([report("r", "a")]);
  store.set([report("r", "ab")]);
  assert.deepEqual(store.all(), [report("r", "ab")]);
  assert.deepEqual([puts.length, told], [0, 0]);
  const flushed = store.flush();
  assert.deepEqual(puts.map((p) => [p.part, p.value]), [["reports", [report("r", "ab")]]]);
  puts[0].end();
  await flushed;
  workspace.keyImages.set([key("k")]);
  assert.deepEqual(store.views(), [key("k")]);
  assert.equal(told, 1);
  workspace.annotations.set([]);
  assert.equal(told, 1);
});

test("a batch tells each listener once, at its end", () => {
  const { call } = door();
  const workspace = new WorkspaceService(call);
  const seen: number[] = [];
  workspace.subscribe(["keyImages", "notes"], () => seen.push(workspace.notes.get().length + workspace.keyImages.get().length));
  workspace.batch(() => {
    workspace.keyImages.set([key("a")]);
    workspace.notes.set([{ id: "n", target: key("a").view.target, text: "t", updatedAt: "t" }]);
    assert.deepEqual(seen, []);
  });
  assert.deepEqual(seen, [2]);
});
