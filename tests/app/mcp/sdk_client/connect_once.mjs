// The official MCP SDK client, as an agent uses it: connects to ADDRESS with TOKEN as
// its bearer token and lists the tools; then tries again with a token one letter off.
// Prints the tool names and whether the wrong token was refused, as JSON.
//
//   node connect_once.mjs ADDRESS TOKEN
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [address, token] = process.argv.slice(2);

async function toolNames(bearer) {
  const client = new Client({ name: "lumivane-page-test", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(address), {
    requestInit: { headers: { Authorization: "Bearer " + bearer } },
  });
  await client.connect(transport);
  const { tools } = await client.listTools();
  await client.close();
  return tools.map((t) => t.name);
}

const tools = await toolNames(token);
const wrong = token.slice(0, -1) + (token.endsWith("a") ? "b" : "a");
const wrongTokenRefused = await toolNames(wrong).then(() => false, () => true);
console.log(JSON.stringify({ tools, wrongTokenRefused }));
