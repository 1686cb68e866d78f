// The viewer tools that change how the image shows: window and presets, the mouse
// tool, turns, flips and zoom, the panels, the layout and the cine.
import { fetchBody } from "../../../backend";
import { readFrameBody } from "../../../imaging/frame_body";
import { type ExecutorTable, ToolRefusal } from "../../../services/viewer_tools";
import { presetForKey } from "../window_presets";
import { activeSeries, keepView, viewAnswer, type ViewerToolContext } from "./tool_context";

// The anatomical presets by name: the toolbar's own where it has one.
const PRESETS: Record<string, { center: number; width: number }> = {
  soft: presetForKey("1")!,
  lung: presetForKey("2")!,
  bone: presetForKey("3")!,
  brain: presetForKey("4")!,
  abdomen: { center: 60, width: 400 },
};

const ZOOM_STEP = 1.25;

export function displayExecutors(context: ViewerToolContext): ExecutorTable {
  const { viewer } = context;

  // The window the shown image's file gives ("embedded"; its value range when it gives
  // none), or its value range ("auto").
  const imageWindow = async (own: boolean) => {
    const image = viewer.shownImage();
    if (!image) throw new ToolRefusal("Display presets work on the acquired images: show the stack first.");
    const frame = readFrameBody(await fetchBody("/frame", { uid: image.instanceUID, frame: image.frame }));
    if (own && Number.isFinite(frame.windowCenter) && frame.windowWidth > 0) return { center: frame.windowCenter, width: frame.windowWidth };
    const low = frame.minValue * frame.rescaleSlope + frame.rescaleIntercept;
    const high = frame.maxValue * frame.rescaleSlope + frame.rescaleIntercept;
    return { center: (low + high) / 2, width: Math.max(1, Math.abs(high - low)) };
  };

  return {
    set_viewer_window: async (args, call) => {
      activeSeries(context);
      keepView(context, call);
      viewer.setWindow(args.center, args.width);
      return viewAnswer(context);
    },

    apply_viewer_preset: async (args, call) => {
      activeSeries(context);
      keepView(context, call);
      const window = PRESETS[args.preset] ?? (await imageWindow(args.preset === "embedded"));
      call.check();
      viewer.setWindow(window.center, window.width);
      return viewAnswer(context);
    },

    set_viewer_tool: async (args, call) => {
      keepView(context, call);
      viewer.setTool(args.tool);
      return viewAnswer(context);
    },

    transform_viewer: async (args, call) => {
      activeSeries(context);
      keepView(context, call);
      switch (args.action) {
        case "fit": viewer.fit(); break;
        case "reset": viewer.reset(); break;
        case "rotate": viewer.rotate(90); break;
        case "flipH": viewer.flip(true); break;
        case "flipV": viewer.flip(false); break;
        case "invert": viewer.invert(); break;
        case "zoomIn": viewer.zoomBy(ZOOM_STEP); break;
        case "zoomOut": viewer.zoomBy(1 / ZOOM_STEP); break;
      }
      return viewAnswer(context);
    },

    set_viewer_panels: async (args, call) => {
      keepView(context, call);
      viewer.showSeriesList(args.series);
      viewer.showDetails(args.details);
      return viewAnswer(context);
    },

    set_viewer_layout: async (args, call) => {
      activeSeries(context);
      keepView(context, call);
      const compare = args.layout === "compare";
      // One view keeps the view it names, as "1 view" keeps the active one.
      if (!compare && viewer.panes().length === 2) viewer.setActive(args.activeViewport - 1);
      await viewer.setLayout(compare ? 2 : 1);
      call.check();
      viewer.setActive(compare ? args.activeViewport - 1 : 0);
      return viewAnswer(context);
    },

    set_viewer_playback: async (args, call) => {
      activeSeries(context);
      const wasPlaying = viewer.playing();
      call.onAbandon(() => (wasPlaying ? viewer.play() : viewer.pause()));
      if (args.action === "play") viewer.play();
      else viewer.pause();
      return viewAnswer(context);
    },
  };
}
