// Starts Cornerstone once: the rendering engine, our loaders and the tools the viewports
// use (the names stay Cornerstone's, as the workspace's annotation records use them).
import { Enums, imageLoadPoolManager, init as initCore, RenderingEngine } from "@cornerstonejs/core";
import {
  addTool,
  init as initTools,
  PanTool,
  PlanarRotateTool,
  StackScrollTool,
  TrackballRotateTool,
  WindowLevelTool,
  ZoomTool,
} from "@cornerstonejs/tools";
import { registerLoaders } from "../../imaging/cornerstone_loader";
import { registerAnnotationTools } from "./annotation_tools";

let engine: RenderingEngine | undefined;
const PREFETCH_AT_ONCE = 8;

export function renderingEngine(): RenderingEngine {
  if (!engine) {
    initCore();
    initTools();
    // A stack's prefetch keeps a few loads going and the rest queued, so that a stack that
    // leaves its viewport (for MPR's planes) can drop what it has not yet asked for.
    imageLoadPoolManager.setMaxSimultaneousRequests(Enums.RequestType.Prefetch, PREFETCH_AT_ONCE);
    for (const tool of [WindowLevelTool, PanTool, ZoomTool, StackScrollTool, PlanarRotateTool, TrackballRotateTool]) addTool(tool);
    registerAnnotationTools();
    registerLoaders();
    engine = new RenderingEngine("lumivane");
  }
  return engine;
}
