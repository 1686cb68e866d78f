// The official MCP SDK client (Streamable HTTP transport, bearer token) as an outside
// agent driving the real window through Lumivane's MCP server. The page's act tells it,
// one line on standard input each, what it saw ("shot indicator", ...); it writes the
// capture's PNG to CAPTURE_PNG and, last, one line "agent: {...}" with what the checks
// read against the back end.
//
//   node window_agent.mjs URL TOKEN CAPTURE_PNG

import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { createInterface } from "node:readline";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, token, capturePng] = process.argv.slice(2);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The page's lines, as they come.
const heard = [];
let wake = () => {};
createInterface({ input: process.stdin }).on("line", (line) => {
  heard.push(line);
  wake();
});
async function hear(line) {
  const deadline = Date.now() + 120000;
  while (!heard.includes(line)) {
    assert.ok(Date.now() < deadline, "the page never said " + line);
    await new Promise((resolve) => {
      wake = resolve;
      setTimeout(resolve, 200);
    });
  }
}

async function connect() {
  const client = new Client({ name: "lumivane-window-agent", version: "1.0.0" });
  await client.connect(new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  }));
  return client;
}

// The server starts once the page has saved its settings.
async function connectSoon() {
  for (let tries = 0; ; ++tries) {
    try {
      return await connect();
    } catch (error) {
      if (tries > 300) throw error;
      await sleep(200);
    }
  }
}

let client;
async function call(name, args = {}, options = { timeout: 120000 }) {
  return client.callTool({ name, arguments: args }, undefined, options);
}
// A result that is no error, as its JSON.
async function ok(name, args) {
  const result = await call(name, args);
  assert.notEqual(result.isError, true, `${name}: ${JSON.stringify(result.content)}`);
  return JSON.parse(result.content[0].text);
}
async function refused(name, args) {
  const result = await call(name, args);
  assert.equal(result.isError, true, `${name} was not refused: ${JSON.stringify(result.content)}`);
  assert.equal(result.content.length, 1);
  return result.content[0].text;
}

// What the view comes back to after a call that is put back.
const essentials = (view) => ({ screen: view.screen, activeSeriesId: view.activeSeriesId, layout: view.layout, image: view.image, playing: view.playing });

async function main() {
  client = await connectSoon();
  const out = {};

  let view;
  for (let i = 0; i < 300; ++i) {
    view = await ok("get_viewer_state");
    if (view.studies.length === 2) break;
    await sleep(200);
  }
  assert.equal(view.studies.length, 2, JSON.stringify(view));
  const phantom = view.studies.find((s) => s.series.some((t) => t.modality === "CT" && t.images === 24));
  const other = view.studies.find((s) => s !== phantom);
  assert.ok(phantom && other, JSON.stringify(view.studies));
  assert.match(phantom.id, /^study-\d+$/);

  out.unknownStudy = await refused("open_library_study", { studyId: "study-99" });
  out.badSlice = await refused("navigate_viewer_slice", { slice: 0 });
  out.badWindow = await refused("set_viewer_window", { width: "wide", center: 40 });

  view = await ok("open_library_study", { studyId: phantom.id });
  assert.equal(view.screen, "viewer");
  assert.equal(view.activeSeriesId, phantom.series[0].id);
  assert.equal(view.image.count, 24);
  out.opened = view;
  out.beyond = await refused("navigate_viewer_slice", { slice: 99 });
  assert.equal((await ok("navigate_viewer_slice", { slice: 5 })).image.slice, 5);
  assert.equal((await ok("step_viewer_slice", { direction: "next", count: 2 })).image.slice, 7);
  view = await ok("set_viewer_window", { width: 400, center: 40 });
  assert.deepEqual([view.image.windowWidth, view.image.windowCenter], [400, 40]);
  view = await ok("apply_viewer_preset", { preset: "lung" });
  assert.deepEqual([view.image.windowWidth, view.image.windowCenter], [1500, -600]);

  const capture = await call("capture_viewport");
  assert.notEqual(capture.isError, true, JSON.stringify(capture.content));
  assert.equal(capture.content.length, 2);
  assert.equal(capture.content[1].type, "image");
  assert.equal(capture.content[1].mimeType, "image/png");
  writeFileSync(capturePng, Buffer.from(capture.content[1].data, "base64"));
  const captured = JSON.parse(capture.content[0].text);
  assert.ok(!Number.isNaN(Date.parse(captured.capturedAt)), captured.capturedAt);
  out.captureView = captured.view;

  const length = await ok("create_viewer_measurement", { captureId: captured.captureId, kind: "length", points: [[0.25, 0.5], [0.75, 0.5]], label: "agent length" });
  assert.equal(length.tool, "Length");
  assert.equal(length.image, 7);
  out.length = length;
  let listed = await ok("list_viewer_annotations");
  assert.deepEqual(listed.annotations.map((a) => a.id), [length.id]);
  assert.equal((await ok("delete_viewer_annotation", { annotationId: length.id })).deleted.id, length.id);
  assert.deepEqual((await ok("list_viewer_annotations")).annotations, []);
  out.deletedAgain = await refused("delete_viewer_annotation", { annotationId: length.id });
  out.undo = await ok("undo_viewer_annotations", { direction: "undo" });
  listed = await ok("list_viewer_annotations");
  assert.deepEqual(listed.annotations.map((a) => a.id), [length.id]);

  // The back end refuses the next capture's image (the page's act has the test start spoil
  // it): the call ends at once with the refusal, not at the tool's time limit.
  const refusing = Date.now();
  const unreadable = await call("capture_viewport");
  out.refusedCapture = { after: Date.now() - refusing, isError: unreadable.isError === true, content: unreadable.content };

  const overview = await call("capture_series_overview", { count: 6, size: 128, window: { width: 400, center: 40 } });
  assert.notEqual(overview.isError, true, JSON.stringify(overview.content));
  const looked = JSON.parse(overview.content[0].text);
  assert.deepEqual(looked.frames.map((f) => f.slice), [1, 6, 10, 15, 19, 24]);
  assert.deepEqual(looked.window, { width: 400, center: 40 });
  assert.equal(overview.content.length, 7);
  for (const image of overview.content.slice(1)) assert.equal(image.mimeType, "image/jpeg");
  const before = essentials(await ok("get_viewer_state"));
  assert.deepEqual(before.image && [before.image.slice, before.image.windowWidth], [7, 1500], "the overview moved the view");

  // Cancelled while the page runs it: the other study's images are held back until the
  // call is withdrawn, which the client's hang-up does.
  const canceller = await connect();
  const opening = canceller.callTool({ name: "open_library_study", arguments: { studyId: other.id } }, undefined, { timeout: 120000 });
  opening.catch(() => {});
  await hear("shot indicator");
  await canceller.close();
  assert.deepEqual(essentials(await ok("get_viewer_state")), before);

  // Compare: the other study beside the phantom, and back to one viewport.
  view = await ok("set_viewer_layout", { layout: "compare", activeViewport: 2 });
  assert.equal(view.layout, "compare");
  assert.equal(view.activeViewport, 2);
  view = await ok("select_viewer_series", { seriesId: other.series[0].id });
  assert.equal(view.activeSeriesId, other.series[0].id);
  assert.equal(view.layout, "compare");
  await hear("shot compare");
  view = await ok("set_viewer_layout", { layout: "single", activeViewport: 1 });
  assert.equal(view.layout, "single");
  assert.equal(view.activeSeriesId, phantom.series[0].id);

  // Cine: it steps on by itself while playing, and stays where it is once paused.
  view = await ok("set_viewer_playback", { action: "play" });
  assert.equal(view.playing, true);
  await hear("shot cine");
  view = await ok("set_viewer_playback", { action: "pause" });
  assert.equal(view.playing, false);
  const paused = (await ok("get_viewer_state")).image.slice;
  await sleep(800);
  assert.equal((await ok("get_viewer_state")).image.slice, paused);
  out.pausedAt = paused;

  // Never answered: the page's image reads hang until the call is withdrawn at its time
  // limit; the preset it was to apply is not applied.
  const steady = essentials(await ok("get_viewer_state"));
  const started = Date.now();
  const late = await call("apply_viewer_preset", { preset: "embedded" }, { timeout: 180000 });
  out.timedOutAfter = Date.now() - started;
  assert.equal(late.isError, true, JSON.stringify(late.content));
  assert.equal(late.content[0].text, "Viewer action cancelled.");
  assert.deepEqual(essentials(await ok("get_viewer_state")), steady);

  await ok("show_viewer_library");
  await client.close();
  console.log("agent: " + JSON.stringify(out));
}

main().then(() => process.exit(0), (error) => {
  console.error(error);
  process.exit(1);
});
