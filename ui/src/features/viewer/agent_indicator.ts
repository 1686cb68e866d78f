// Shows that an outside agent is acting on the viewer: the tool it runs, and a stop
// that abandons the call as a withdrawn one is (what it changed is put back).
import { button, el } from "../../lib/dom";
import type { ViewerToolService } from "../../services/viewer_tools";

export class AgentIndicator {
  readonly root: HTMLElement;
  private readonly name: HTMLElement;

  constructor(private readonly agent: ViewerToolService) {
    this.name = el("strong", { className: "agent-tool" });
    this.root = el("div", { className: "agent-indicator", attrs: { role: "status", hidden: "" } },
      el("span", { className: "agent-dot" }), el("span", { text: "Agent: " }), this.name,
      button("Stop", () => void agent.stop(), "btn small", "Stop the agent's action and undo what it changed"));
    agent.onRunning(() => this.render());
  }

  private render(): void {
    const running = this.agent.running();
    this.root.hidden = !running;
    this.name.textContent = running ? running.name.replaceAll("_", " ") : "";
    this.root.dataset.tool = running?.name ?? "";
  }
}
