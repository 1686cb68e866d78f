// The official MCP SDK client, as an agent uses it: connects to ADDRESS with TOKEN as
// its bearer token, lists the tools, reads the viewer's state and prints both as JSON.
//
//   node connect_once.mjs ADDRESS TOKEN
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [address, token] = process.argv.slice(2);
const client = new Client({ name: "lumivane-page-test", version: "1.0.0" });
const transport = new StreamableHTTPClientTransport(new URL(address), {
  requestInit: { headers: { Authorization: "Bearer " + token } },
});
await client.connect(transport);
const { tools } = await client.listTools();
const state = await client.callTool({ name: "get_viewer_state", arguments: {} });
console.log(JSON.stringify({ tools: tools.map((t) => t.name), state }));
await client.close();
