import assert from "node:assert/strict";
import { test } from "node:test";
import { VIEWER_TOOL_NAMES } from "../src/contract/viewer_tools";
import { analysisExecutors } from "../src/features/segmentation/tools/analysis_tools";
import { reportExecutors } from "../src/features/reports/tools/report_tools";
import { reviewExecutors } from "../src/features/scan_review/tools/review_tools";
import { captureExecutors } from "../src/features/viewer/tools/capture_tools";
import { displayExecutors } from "../src/features/viewer/tools/display_tools";
import { navigationExecutors } from "../src/features/viewer/tools/navigation_tools";
import { markExecutors, markRecord, worldPoint } from "../src/features/work/tools/mark_tools";
import { STOPPED_BY_USER, ToolRefusal, ViewerToolService } from "../src/services/viewer_tools";

// A back end door that records the replies and hands the page its events.
function door() {
  const listeners = new Map<string, (payload: unknown) => void>();
  const replies: Record<string, unknown>[] = [];
  let ready = 0;
  return {
    replies,
    ready: () => ready,
    send: (name: string, payload: unknown) => listeners.get(name)!(payload),
    door: {
      invoke: async (command: string, args?: Record<string, unknown>) => {
        if (command === "viewer_ready") ready += 1;
        else replies.push(args!);
        return null;
      },
      listen: (name: string, listener: (payload: unknown) => void) => {
        listeners.set(name, listener);
        return () => listeners.delete(name);
      },
    },
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 10));

test("every tool of the table has one executor in the features", () => {
  const service = new ViewerToolService();
  const none = { viewer: {} } as never;
  for (const table of [navigationExecutors(none), displayExecutors(none), captureExecutors(none), markExecutors(none), reportExecutors(none, none), reviewExecutors(none, none), analysisExecutors(none)]) {
    service.register(table);
  }
  assert.deepEqual(service.missing(), []);
  assert.equal(VIEWER_TOOL_NAMES.length, 34);
  assert.throws(() => service.register(reviewExecutors(none, none)), /two executors for start_scan_review/);
});

test("calls are answered in turn with their result, image or one sentence", async () => {
  const back = door();
  const service = new ViewerToolService();
  service.register({
    navigate_viewer_slice: async (args) => ({ result: { slice: args.slice } }),
    capture_viewport: async () => ({ result: { captureId: "c" }, image: "iVBORw0KGgo=" }),
    open_library_study: async () => {
      throw new ToolRefusal("There is no study study-9 in the library.");
    },
  });
  await service.start(back.door as never);
  assert.equal(back.ready(), 1);
  back.send("viewer-tool", { id: "1", name: "navigate_viewer_slice", args: { slice: 4 } });
  back.send("viewer-tool", { id: "2", name: "capture_viewport", args: {} });
  back.send("viewer-tool", { id: "3", name: "open_library_study", args: { studyId: "study-9" } });
  back.send("viewer-tool", { id: "4", name: "set_viewer_panels", args: {} });
  await settle();
  assert.deepEqual(back.replies, [
    { id: "1", result: { slice: 4 } },
    { id: "2", result: { captureId: "c" }, image: "iVBORw0KGgo=" },
    { id: "3", error: "There is no study study-9 in the library." },
    { id: "4", error: "The viewer cannot run set_viewer_panels." },
  ]);
});

test("a capture the back end refuses is answered at once with the refusal", async () => {
  const back = door();
  const invoke = back.door.invoke;
  // The back end refuses an answer whose picture it cannot read, and keeps the call waiting.
  back.door.invoke = async (command, args) => {
    await invoke(command, args);
    if (args?.image !== undefined) throw new Error("The capture could not be read.");
    return null;
  };
  const service = new ViewerToolService();
  service.register({ capture_viewport: async () => ({ result: { captureId: "c" }, image: "not base64" }) });
  await service.start(back.door as never);
  back.send("viewer-tool", { id: "1", name: "capture_viewport", args: {} });
  await settle();
  assert.deepEqual(back.replies, [
    { id: "1", result: { captureId: "c" }, image: "not base64" },
    { id: "1", error: "The capture could not be read." },
  ]);
});

test("an abandoned call leaves nothing applied and is not answered; a stopped one is", async () => {
  const back = door();
  const service = new ViewerToolService();
  let shown = "study-1";
  const ran: string[] = [];
  let release = () => {};
  service.register({
    // Changes the view, waits for the image, then would change more.
    open_library_study: async (args, call) => {
      ran.push(args.studyId);
      const before = shown;
      call.onAbandon(() => (shown = before));
      shown = args.studyId;
      await new Promise<void>((resolve) => (release = resolve));
      call.check();
      shown += " and its saved view";
      return { result: shown };
    },
  });
  await service.start(back.door as never);
  back.send("viewer-tool", { id: "a", name: "open_library_study", args: { studyId: "study-2" } });
  back.send("viewer-tool", { id: "b", name: "open_library_study", args: { studyId: "study-3" } });
  await settle();
  assert.deepEqual(service.running(), { id: "a", name: "open_library_study" });
  back.send("viewer-tool-cancel", { id: "b" }); // withdrawn before it ran: it never runs
  back.send("viewer-tool-cancel", { id: "a" });
  release();
  await settle();
  assert.equal(shown, "study-1");
  assert.deepEqual(ran, ["study-2"]);
  assert.deepEqual(back.replies, []);
  assert.equal(service.running(), null);

  back.send("viewer-tool", { id: "c", name: "open_library_study", args: { studyId: "study-4" } });
  await settle();
  const stopping = service.stop();
  release();
  await stopping;
  await settle();
  assert.equal(shown, "study-1");
  assert.deepEqual(back.replies, [{ id: "c", error: STOPPED_BY_USER }]);
});

test("marks land where the capture's points lie on its image", () => {
  const place = { origin: [-10, -20, 5] as [number, number, number], across: [200, 0, 0] as [number, number, number], down: [0, 100, 0] as [number, number, number], normal: [0, 0, 1] as [number, number, number], up: [0, -1, 0] as [number, number, number] };
  assert.deepEqual(worldPoint(place, [0.5, 0.25]), [90, 5, 5]);
  const target = { studyUID: "st", seriesUID: "se", instanceUID: "i", frame: 1 };
  const capture = { view: { target }, place };
  const ellipse = markRecord("ellipse", capture, [[0.75, 0.5], [0.25, 0]], "");
  assert.equal(ellipse.tool, "EllipticalROI");
  // bottom, top, left, right ends of the axes of the box's ellipse
  assert.deepEqual(ellipse.points, [[90, 30, 5], [90, -20, 5], [40, 5, 5], [140, 5, 5]]);
  assert.deepEqual(ellipse.target, target);
  assert.throws(() => markRecord("angle", capture, [[0, 0], [1, 1]], ""), /three points/);
  assert.throws(() => markRecord("length", { view: { target }, place: null }, [[0, 0], [1, 1]], ""), /acquired images/);
});
