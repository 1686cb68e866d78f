// The MCP server's act: the token refused while the server is off, the port set, the
// server on, the token shown on request and copied, an agent connecting with it (played
// by the test with the MCP SDK client), and a new token made.

const mcpButton = (text) => $$("#mcp-screen button").find((b) => b.textContent === text);

async function mcp() {
  const out = {};
  const [port] = LUMIVANE_TEST.folders;
  await acceptNotice(out);
  document.querySelector('[data-screen="mcp"]').click();
  await until(() => mcpButton("Turn on"), "the MCP screen");
  out.off = $(".mcp-state .badge").textContent;
  mcpButton("Show token").click();
  await until(() => $("#mcp-screen .setting-note.error"), "the token's refusal");
  out.tokenWhileOff = $("#mcp-screen .setting-note.error").textContent;
  await shot("off");

  const field = $("#mcp-port");
  field.value = port;
  field.dispatchEvent(new Event("change", { bubbles: true }));
  await until(() => $("#mcp-port") !== field && $("#mcp-port").value === port, "the port");
  mcpButton("Turn on").click();
  await until(() => $(".mcp-url"), "the server to run");
  out.on = { state: $(".mcp-state .badge").textContent, url: $(".mcp-url").textContent };
  out.tokenHidden = !$(".mcp-token");
  mcpButton("Show token").click();
  const token = await until(() => $(".mcp-token"), "the token");
  out.token = token.textContent;
  $$("button", token.parentElement).find((b) => b.textContent === "Copy").click();
  await until(() => $$("#banners .banner").some((t) => t.textContent === "The token was copied."), "the copy");
  // The test reads the clipboard as the agent's user would and starts the agent with it;
  // the agent is done long before the token changes below (a late agent would be refused).
  report({ log: "mcp client " + out.on.url });
  await shot("on");
  await sleep(8000);

  mcpButton("Make a new token").click();
  await openDialog("New token");
  dialogButton("Make a new token").click();
  await until(() => $(".mcp-token") && $(".mcp-token").textContent !== out.token && !mcpButton("Make a new token").disabled, "the new token");
  out.newToken = $(".mcp-token").textContent;
  out.after = { state: $(".mcp-state .badge").textContent, status: await window.lumivane.invoke("mcp_status", {}) };
  window.scrollTo(0, 0);
  return out;
}

Object.assign(acts, { mcp });
