// What an agent connected to the MCP server may do, in a few lines a person reads before
// turning the server on; and the tools whose work sends image pixels to a service outside
// this computer.
import { VIEWER_TOOL_NAMES } from "../../contract/viewer_tools";

export const TOOL_GROUPS: { title: string; text: string }[] = [
  { title: "Look", text: "Read the viewer's state, list and open studies and series, move through images and phases, and capture the image shown." },
  { title: "Change the view", text: "Window, presets, zoom, pan, rotation, layout, panels and the active tool." },
  { title: "Mark", text: "Add, change, undo and delete annotations and measurements; save key images." },
  { title: "Report and review", text: "Open a report, add observations, draft it, and run a scan review." },
];

// The tools that send pixels out, and where to.
export const OUTSIDE_TOOLS: { name: (typeof VIEWER_TOOL_NAMES)[number]; goesTo: string }[] = [
  { name: "start_scan_review", goesTo: "the images it reviews go to the chosen AI model (none leave this computer in local mode)" },
  { name: "segment_anatomy", goesTo: "the series' pixel volume goes to the segmentation service, unless segmentation runs on this computer" },
  { name: "show_3d_model", goesTo: "like segment_anatomy" },
  { name: "screen_abdomen", goesTo: "the series' pixel volume goes to the ORVEX service" },
];

// Every tool the server lists: the viewers first, then the viewer's tools.
export const MCP_TOOL_COUNT = 1 + VIEWER_TOOL_NAMES.length;
