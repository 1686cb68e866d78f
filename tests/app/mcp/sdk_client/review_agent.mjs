// The official MCP SDK client as an outside agent using the scan review's viewer tools
// in the real window: once the page says "go" on standard input, it reads the review,
// pauses with nothing running, starts a review of the study, goes to image 2 once the
// page says "navigate", pauses the review once it says "pause", and resumes it; then it
// writes one line "agent: {...}" with every answer (a refusal as {refused: text}).
//
//   node review_agent.mjs URL TOKEN

import { createInterface } from "node:readline";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, token] = process.argv.slice(2);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const lines = createInterface({ input: process.stdin });
const heard = (word) => new Promise((resolve) => lines.on("line", (line) => line === word && resolve()));
const go = heard("go");
const navigate = heard("navigate");
const pause = heard("pause");

async function connect() {
  for (let tries = 0; ; ++tries) {
    try {
      const client = new Client({ name: "lumivane-review-agent", version: "1.0.0" });
      await client.connect(new StreamableHTTPClientTransport(new URL(url), {
        requestInit: { headers: { Authorization: `Bearer ${token}` } },
      }));
      return client;
    } catch (error) {
      if (tries > 300) throw error;
      await sleep(200);
    }
  }
}

const client = await connect();
await go;
const call = async (name, args = {}) => {
  const result = await client.callTool({ name, arguments: args }, undefined, { timeout: 120000 });
  const text = result.content[0].text;
  return result.isError ? { refused: text } : JSON.parse(text);
};
const answers = {};
answers.read = await call("get_scan_review");
answers.idlePause = await call("control_scan_review", { action: "pause" });
answers.refusedStart = await call("start_scan_review", { scope: "study", instruction: "Look again.", windows: "current", mark: true, measure: false });
answers.start = await call("start_scan_review", { scope: "study", instruction: "  Look again.  ", windows: "current", mark: true, measure: false, report: false });
await navigate;
answers.navigate = await call("navigate_viewer_slice", { slice: 2 });
await pause;
lines.close();
answers.pause = await call("control_scan_review", { action: "pause" });
answers.resume = await call("control_scan_review", { action: "resume" });
answers.pauseAgain = await call("control_scan_review", { action: "pause" });
await client.close();
console.log("agent: " + JSON.stringify(answers));
