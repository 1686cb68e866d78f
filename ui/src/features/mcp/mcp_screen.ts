// The MCP server: on or off, its port, the address to give an agent, the access token
// shown only on request (with a copy button and a way to make a new one), the status
// with its problem sentence, and what an agent may do.
import { invoke } from "../../backend";
import type { McpStatus } from "../../contract/records";
import { copyText } from "../../lib/clipboard";
import { button, el, errorText, toast } from "../../lib/dom";
import { askInPage } from "../../lib/modal";
import { MCP_TOOL_COUNT, OUTSIDE_TOOLS, TOOL_GROUPS } from "./mcp_tools";

const DEFAULT_PORT = "7437";
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export class McpScreen {
  private status: McpStatus | null = null;
  private port = "";
  private token: string | null = null;
  private busy: string | null = null;
  private problem: string | null = null;
  private readonly body: HTMLDivElement;

  constructor(root: HTMLElement) {
    this.body = el("div", { className: "mcp-body" });
    root.append(el("div", { className: "settings mcp" }, el("h1", { text: "MCP server" }),
      el("p", { className: "meta", text: "Lets an AI agent on this computer (an MCP client) drive this viewer. Only programs on this computer that have the token can connect." }),
      this.body));
  }

  async refresh(): Promise<void> {
    try {
      const [status, settings] = await Promise.all([invoke("mcp_status"), invoke("settings_get")]);
      this.status = status;
      this.port = settings.values.MCP_PORT ?? "";
    } catch (error) {
      this.problem = errorText(error);
    }
    this.render();
  }

  // Saves a setting of the server, then waits for the server's restart to settle:
  // running, stopped, or its problem.
  private async change(name: string, value: string | null, working: string): Promise<void> {
    this.busy = working;
    this.problem = null;
    this.render();
    try {
      await invoke("settings_put", { name, value });
      const wanted = name === "MCP_SERVER" ? value === "on" : this.status?.enabled ?? false;
      for (let waited = 0; waited < 10000; waited += 200) {
        this.status = await invoke("mcp_status");
        if (this.status.problem || this.status.running === wanted) break;
        await sleep(200);
      }
      if (this.token !== null) this.token = await invoke("mcp_token").catch(() => null);
    } catch (error) {
      this.problem = errorText(error);
    }
    this.busy = null;
    await this.refresh();
  }

  private async showToken(): Promise<void> {
    try {
      this.token = await invoke("mcp_token");
      this.problem = null;
    } catch (error) {
      this.problem = errorText(error);
    }
    this.render();
  }

  private render(): void {
    const status = this.status;
    if (!status) {
      this.body.replaceChildren(el("p", { className: "setting-note error", text: this.problem ?? "" }));
      return;
    }
    const state = status.running ? "Running" : status.enabled ? "Not running" : "Off";
    const toggle = button(status.enabled ? "Turn off" : "Turn on",
      () => void this.change("MCP_SERVER", status.enabled ? null : "on", status.enabled ? "Stopping…" : "Starting…"),
      status.enabled ? "btn" : "btn primary");
    toggle.disabled = this.busy !== null;
    const head = el("fieldset", { className: "settings-group", attrs: { "data-group": "server" } }, el("legend", { text: "Server" }),
      el("div", { className: "mcp-state row" }, el("span", { className: status.running ? "badge on" : "badge", text: state }), toggle,
        el("span", { className: "meta", text: this.busy ?? "" })));
    if (status.problem) head.append(el("p", { className: "setting-note error mcp-problem", text: status.problem }));
    if (this.problem) head.append(el("p", { className: "setting-note error", text: this.problem }));

    const port = el("input", { attrs: { id: "mcp-port", type: "text", inputmode: "numeric", spellcheck: "false", placeholder: DEFAULT_PORT } });
    port.value = this.port;
    port.addEventListener("change", () => void this.change("MCP_PORT", port.value.trim() || null, "Saving the port…"));
    head.append(el("div", { className: "setting" }, el("label", { text: "Port", attrs: { for: "mcp-port" } }),
      el("div", { className: "setting-control" }, port, el("div", { className: "setting-help", text: "Leave empty for " + DEFAULT_PORT + "." }))));

    if (status.url) {
      const url = status.url;
      head.append(el("div", { className: "setting" }, el("label", { text: "Address for the agent" }),
        el("div", { className: "setting-control row" }, el("code", { className: "mcp-url", text: url }),
          button("Copy", () => void copyText(url).then(() => toast("The address was copied.")), "btn small"))));
    }
    this.body.replaceChildren(head, this.tokenGroup(status), this.toolsGroup());
  }

  private tokenGroup(status: McpStatus): HTMLElement {
    const group = el("fieldset", { className: "settings-group", attrs: { "data-group": "token" } }, el("legend", { text: "Access token" }),
      el("p", { className: "meta", text: "The agent sends it as a bearer token (Authorization: Bearer …). Anyone with it can drive the viewer: keep it to yourself." }));
    const row = el("div", { className: "row" });
    if (this.token !== null) {
      const token = this.token;
      row.append(el("code", { className: "mcp-token", text: token }),
        button("Copy", () => void copyText(token).then(() => toast("The token was copied.")), "btn small"),
        button("Hide", () => {
          this.token = null;
          this.render();
        }, "btn small"));
    } else {
      row.append(button("Show token", () => void this.showToken(), "btn"));
    }
    const renew = button("Make a new token", async () => {
      if (!(await askInPage("New token", "Make a new token? Agents that use the old one must be given the new one.", "Make a new token"))) return;
      void this.change("MCP_TOKEN", null, "Making a new token…");
    }, "btn small danger");
    renew.disabled = !status.enabled || this.busy !== null;
    row.append(renew);
    group.append(row);
    return group;
  }

  private toolsGroup(): HTMLElement {
    const list = el("ul", { className: "mcp-tools" });
    for (const { title, text } of TOOL_GROUPS) list.append(el("li", {}, el("strong", { text: title + ": " }), text));
    const outside = el("ul", { className: "mcp-tools" });
    for (const { name, goesTo } of OUTSIDE_TOOLS) outside.append(el("li", {}, el("code", { text: name }), ": " + goesTo + "."));
    return el("fieldset", { className: "settings-group", attrs: { "data-group": "tools" } }, el("legend", { text: "What an agent may do" }),
      el("p", { text: `The server offers ${MCP_TOOL_COUNT} tools. An agent may:` }), list,
      el("p", { text: "These tools send image pixels to services outside this computer:" }), outside,
      el("p", { className: "meta", text: "Captured images go to the agent itself; where the agent sends them is up to the agent." }));
  }
}
