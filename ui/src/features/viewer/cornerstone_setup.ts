// Starts Cornerstone once: the rendering engine, our loaders and the tools the viewports
// use (the names stay Cornerstone's, as the workspace's annotation records use them).
import { init as initCore, RenderingEngine } from "@cornerstonejs/core";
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

export function renderingEngine(): RenderingEngine {
  if (!engine) {
    initCore();
    initTools();
    for (const tool of [WindowLevelTool, PanTool, ZoomTool, StackScrollTool, PlanarRotateTool, TrackballRotateTool]) addTool(tool);
    registerAnnotationTools();
    registerLoaders();
    engine = new RenderingEngine("lumivane");
  }
  return engine;
}
