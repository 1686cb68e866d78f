// The MCP server's screen, read again each time it shows.
import type { Feature, FeatureContext } from "../feature";
import { McpScreen } from "./mcp_screen";

export function mcpFeature(context: FeatureContext): Feature {
  const screen = new McpScreen(context.screenRoot("mcp"));
  return {
    name: "mcp",
    screen: "mcp",
    shown(name) {
      if (name === "mcp") void screen.refresh();
    },
  };
}
