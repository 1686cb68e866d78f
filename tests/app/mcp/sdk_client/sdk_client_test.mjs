// The official MCP SDK client (Streamable HTTP transport, bearer token) against the MCP
// server of lumivane-headless, whose viewer this script plays on the program's event
// stream: it answers most tool calls, and leaves some unanswered: one until its time
// limit passes, one until the server restarts, and a burst until the client gives up
// and hangs up.
//
//   node sdk_client_test.mjs LUMIVANE_HEADLESS

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const TOKEN = "sdk-client-token-0123456789abcdef0123456789";
// The PNG signature and an empty IHDR start: enough for the capture's shape check.
const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]);
const UNANSWERED = new Set(["list_viewer_annotations", "screen_abdomen", "segment_anatomy"]);

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

class Headless {
  constructor(program, dataDir) {
    const env = { ...process.env, LUMIVANE_DATA_DIR: dataDir, LUMIVANE_SECRETS: "file" };
    for (const key of ["MCP_SERVER", "MCP_PORT", "MCP_TOKEN"]) delete env[key];
    this.child = spawn(program, [], { env, stdio: ["pipe", "pipe", "inherit"] });
    this.nextId = 0;
    this.replies = new Map();
    this.toolCalls = [];
    this.cancels = [];
    this.waiters = [];
    createInterface({ input: this.child.stdout }).on("line", (line) => this.onLine(JSON.parse(line)));
  }

  onLine(line) {
    if (line.type === "reply") {
      this.replies.get(line.id)?.(line);
      this.replies.delete(line.id);
    } else if (line.type === "event" && line.name === "viewer-tool") {
      this.toolCalls.push(line.payload);
      this.playViewer(line.payload);
    } else if (line.type === "event" && line.name === "viewer-tool-cancel") {
      this.cancels.push(line.payload.id);
    }
    for (const waiter of this.waiters.splice(0)) waiter();
  }

  // The scripted viewer.
  playViewer(call) {
    if (UNANSWERED.has(call.name)) return;
    const args = { id: call.id };
    if (call.name === "navigate_viewer_slice") {
      args.result = { slice: call.args.slice };
    } else if (call.name === "capture_viewport") {
      args.result = { captureId: "cap-1", capturedAt: "2024-05-01T10:20:30Z" };
      args.image = PNG.toString("base64");
    } else if (call.name === "delete_viewer_annotation") {
      args.error = "There is no annotation with that id.";
    } else {
      args.result = { screen: "viewer" };
    }
    this.send("viewer_tool_reply", args);
  }

  send(cmd, args) {
    const id = ++this.nextId;
    const line = { id, cmd };
    if (args !== undefined) line.args = args;
    this.child.stdin.write(JSON.stringify(line) + "\n");
    return new Promise((resolve) => this.replies.set(id, resolve));
  }

  async ok(cmd, args) {
    const reply = await this.send(cmd, args);
    assert.ok(reply.ok, `${cmd}: ${JSON.stringify(reply)}`);
    return reply.value;
  }

  async until(condition, what) {
    const deadline = Date.now() + 30000;
    while (!condition()) {
      assert.ok(Date.now() < deadline, `timed out waiting for ${what}`);
      await new Promise((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, 100);
      });
    }
  }

  finish() {
    this.child.stdin.end();
    return new Promise((resolve) => this.child.on("exit", resolve));
  }
}

async function connect(url) {
  const client = new Client({ name: "lumivane-test-agent", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${TOKEN}` } },
  });
  await client.connect(transport);
  return client;
}

function textOf(result) {
  assert.equal(result.content.length, 1, JSON.stringify(result));
  assert.equal(result.content[0].type, "text");
  return result.content[0].text;
}

// What the script is doing, told with a failure: the runner shows only its output.
let step = "the start";
const began = Date.now();

async function main() {
  const dataDir = mkdtempSync(join(tmpdir(), "lumivane-mcp-sdk-"));
  const app = new Headless(process.argv[2], dataDir);
  try {
    step = "the server's start";
    await app.ok("viewer_ready");
    await app.ok("settings_put", { name: "MCP_PORT", value: String(await freePort()) });
    await app.ok("settings_put", { name: "MCP_TOKEN", value: TOKEN });
    await app.ok("settings_put", { name: "MCP_SERVER", value: "on" });
    // mcp_status waits for a start under way; the start is queued by the save.
    let status;
    for (let i = 0; i < 300 && !status?.running; ++i) {
      if (i > 0) await new Promise((resolve) => setTimeout(resolve, 100));
      status = await app.ok("mcp_status");
    }
    assert.equal(status.running, true, JSON.stringify(status));

    step = "the tool calls";
    let client = await connect(status.url);
    assert.deepEqual(client.getServerVersion(), { name: "lumivane-dicom-viewer", version: "0.2.0" });
    assert.match(client.getInstructions(), /^Control the connected Lumivane DICOM viewer\./);

    const { tools } = await client.listTools();
    assert.equal(tools.length, 35);
    assert.equal(tools[0].name, "list_viewers");
    const byName = new Map(tools.map((tool) => [tool.name, tool]));
    assert.ok(byName.has("capture_series_overview"));
    assert.equal(byName.get("delete_viewer_annotation").annotations.destructiveHint, true);
    assert.equal(byName.get("segment_anatomy").annotations.openWorldHint, true);
    assert.equal(byName.get("get_viewer_state").annotations.readOnlyHint, true);
    assert.equal(byName.get("navigate_viewer_slice").inputSchema.type, "object");

    assert.equal(textOf(await client.callTool({ name: "list_viewers", arguments: {} })),
                 '[{"id":"main","title":"Lumivane"}]');
    assert.equal(textOf(await client.callTool({ name: "navigate_viewer_slice", arguments: { slice: 3 } })),
                 '{"slice":3}');
    const capture = await client.callTool({ name: "capture_viewport", arguments: {} });
    assert.equal(capture.content.length, 2);
    assert.deepEqual(JSON.parse(capture.content[0].text).captureId, "cap-1");
    assert.deepEqual(capture.content[1], { type: "image", data: PNG.toString("base64"), mimeType: "image/png" });
    const refused = await client.callTool({ name: "delete_viewer_annotation", arguments: { annotationId: "x" } });
    assert.equal(refused.isError, true);
    assert.equal(textOf(refused), "There is no annotation with that id.");
    const invalid = await client.callTool({ name: "navigate_viewer_slice", arguments: { slice: 0 } });
    assert.equal(invalid.isError, true);
    assert.match(textOf(invalid), /^Input validation error: Invalid arguments for tool navigate_viewer_slice: /);

    // A burst of concurrent calls, each answered with its own slice.
    const burst = await Promise.all(Array.from({ length: 10 }, (_, i) =>
      client.callTool({ name: "navigate_viewer_slice", arguments: { slice: i + 1 } })));
    burst.forEach((result, i) => assert.equal(textOf(result), `{"slice":${i + 1}}`));
    assert.deepEqual(app.cancels, []);

    // Abandoned: the client's own timeout gives up on 32 calls that hold every worker,
    // and the client hangs up. Each call is withdrawn from the viewer at the hang-up, and
    // the server answers at once again.
    step = "the abandoned calls";
    const abandoning = await connect(status.url);
    const gaveUp = await Promise.allSettled(Array.from({ length: 32 }, () =>
      abandoning.callTool({ name: "segment_anatomy", arguments: { structures: ["liver"] } },
                          undefined, { timeout: 1000 })));
    for (const outcome of gaveUp) {
      assert.equal(outcome.status, "rejected");
      assert.match(String(outcome.reason), /Request timed out/);
    }
    await app.until(() => app.toolCalls.filter((c) => c.name === "segment_anatomy").length === 32,
                    "the abandoned calls");
    const abandonedIds = app.toolCalls.filter((c) => c.name === "segment_anatomy").map((c) => c.id);
    // Held, each would end only at the tool's 60-second limit; the bounds below allow a
    // loaded machine running the sanitizer build, and are still far from that limit.
    const hungUp = Date.now();
    await abandoning.close();
    await app.until(() => abandonedIds.every((id) => app.cancels.includes(id)), "the cancels at the hang-up");
    assert.ok(Date.now() - hungUp < 10000, `cancelled ${Date.now() - hungUp} ms after the hang-up`);
    assert.deepEqual([...app.cancels].sort(), [...abandonedIds].sort());
    const fresh = await connect(status.url);
    const pinged = Date.now();
    await fresh.ping();
    assert.ok(Date.now() - pinged < 10000, `ping answered after ${Date.now() - pinged} ms`);
    await fresh.close();
    app.cancels.length = 0;

    step = "the restart";
    // Cancelled mid-way: the server restarts on a new port while the call waits.
    const waiting = client.callTool({ name: "screen_abdomen", arguments: { organ: null } },
                                    undefined, { timeout: 120000 });
    await app.until(() => app.toolCalls.some((c) => c.name === "screen_abdomen"), "screen_abdomen");
    const abdomenId = app.toolCalls.find((c) => c.name === "screen_abdomen").id;
    await app.ok("settings_put", { name: "MCP_PORT", value: String(await freePort()) });
    const cancelled = await waiting;
    assert.equal(cancelled.isError, true);
    assert.equal(textOf(cancelled), "The viewer action was cancelled.");
    await app.until(() => app.cancels.includes(abdomenId), "the cancel of the waiting call");
    assert.deepEqual(app.cancels, [abdomenId]);
    await client.close();

    step = "the time limit";
    // Timed out: nobody answers within the tool's 60-second limit.
    status = await app.ok("mcp_status");
    assert.equal(status.running, true, JSON.stringify(status));
    client = await connect(status.url);
    const started = Date.now();
    const timedOut = await client.callTool({ name: "list_viewer_annotations", arguments: {} },
                                           undefined, { timeout: 180000 });
    assert.equal(timedOut.isError, true);
    assert.equal(textOf(timedOut), "Viewer action cancelled.");
    assert.ok(Date.now() - started >= 59000, "ended before its time limit");
    const listId = app.toolCalls.find((c) => c.name === "list_viewer_annotations").id;
    await app.until(() => app.cancels.includes(listId), "the cancel of the timed-out call");
    assert.deepEqual(app.cancels, [abdomenId, listId]);
    await client.close();
    console.log("the MCP SDK client listed and called the viewer tools");
    step = "the exit";
  } finally {
    const code = await app.finish();
    rmSync(dataDir, { recursive: true, force: true });
    if (code !== 0) throw new Error(`lumivane-headless ended with ${code}`);
  }
}

main().catch((error) => {
  console.error(`failed during ${step}, ${Date.now() - began} ms in:`, error);
  process.exit(1);
});
