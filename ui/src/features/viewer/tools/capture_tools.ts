// The viewer tools that look: the active viewport as the user sees it (kept under an
// id, for marks placed on it later), and small pictures of the images of its series
// under one window, without changing the view.
import { fetchBody } from "../../../backend";
import { type FrameBody, modalityValueAt, readFrameBody, SampleKinds } from "../../../imaging/frame_body";
import type { SeriesSummary } from "../../../imaging/types";
import { type ExecutorTable, ToolRefusal } from "../../../services/viewer_tools";
import { activeSeries, type ViewerToolContext } from "./tool_context";

const OVERVIEW_COUNT = 16;
const OVERVIEW_SIZE = 256;
const JPEG_QUALITY = 0.85;

// The frames of one phase's stack, in the viewer's order: each instance's frames in turn.
export function stackFrames(series: SeriesSummary, phase: number): { uid: string; frame: number }[] {
  const all = series.instances.flatMap((i) => Array.from({ length: Math.max(i.frames, 1) }, (_, f) => ({ uid: i.sopUID, frame: f + 1 })));
  const per = series.temporal?.slices;
  return per ? all.slice(phase * per, (phase + 1) * per) : all;
}

// `count` positions spread evenly over `total` images, first and last included.
export function spread(total: number, count: number): number[] {
  if (count >= total) return Array.from({ length: total }, (_, i) => i);
  if (count <= 1) return [Math.floor(total / 2)];
  return Array.from({ length: count }, (_, i) => Math.round((i * (total - 1)) / (count - 1)));
}

// The DICOM linear window of a modality value, as a grey of 0 to 255.
export function windowedGrey(value: number, center: number, width: number): number {
  const r = Math.min(1, Math.max(0, (value - (center - 0.5)) / (width - 1) + 0.5));
  return Math.round(r * 255);
}

// `frame` drawn under the window into a square of `size` pixels, as JPEG base64.
function framePicture(frame: FrameBody, window: { center: number; width: number }, size: number): string {
  const source = document.createElement("canvas");
  source.width = frame.width;
  source.height = frame.height;
  const context = source.getContext("2d")!;
  const pixels = context.createImageData(frame.width, frame.height);
  for (let y = 0; y < frame.height; ++y) {
    for (let x = 0; x < frame.width; ++x) {
      const at = (x + y * frame.width) * 4;
      if (frame.kind === SampleKinds.Rgb8) {
        const from = (x + y * frame.width) * 3;
        pixels.data.set([frame.samples[from], frame.samples[from + 1], frame.samples[from + 2], 255], at);
      } else {
        let grey = windowedGrey(modalityValueAt(frame, x, y), window.center, window.width);
        if (frame.monochrome1) grey = 255 - grey;
        pixels.data.set([grey, grey, grey, 255], at);
      }
    }
  }
  context.putImageData(pixels, 0, 0);
  const out = document.createElement("canvas");
  out.width = out.height = size;
  const drawn = out.getContext("2d")!;
  drawn.fillStyle = "#000";
  drawn.fillRect(0, 0, size, size);
  const scale = size / Math.max(frame.width, frame.height);
  const w = frame.width * scale, h = frame.height * scale;
  drawn.drawImage(source, (size - w) / 2, (size - h) / 2, w, h);
  return out.toDataURL("image/jpeg", JPEG_QUALITY).slice("data:image/jpeg;base64,".length);
}

export function captureExecutors(context: ViewerToolContext): ExecutorTable {
  const { viewer, captures } = context;
  return {
    capture_viewport: async () => {
      activeSeries(context);
      const capture = await viewer.capture();
      const captureId = captures.add({ view: capture.view, place: capture.place });
      return { result: { captureId, capturedAt: new Date().toISOString(), view: viewer.viewSummary(context.shown()) }, image: capture.picture.base64 };
    },

    capture_series_overview: async (args, call) => {
      const series = activeSeries(context);
      const frames = stackFrames(series, viewer.active()!.phase);
      const display = viewer.captureView()?.display;
      const window = args.window ?? (display ? { width: display.width, center: display.center } : null);
      const size = args.size ?? OVERVIEW_SIZE;
      const out: { slice: number; data: string }[] = [];
      let used = window;
      for (const index of spread(frames.length, args.count ?? OVERVIEW_COUNT)) {
        const frame = readFrameBody(await fetchBody("/frame", { uid: frames[index].uid, frame: frames[index].frame }));
        call.check();
        used ??= Number.isFinite(frame.windowCenter) && frame.windowWidth > 0 ? { width: frame.windowWidth, center: frame.windowCenter } : { width: 400, center: 40 };
        out.push({ slice: index + 1, data: framePicture(frame, used, size) });
      }
      if (out.length === 0 || !used) throw new ToolRefusal("The series has no images to look over.");
      return { result: { frames: out, window: { width: used.width, center: used.center }, view: viewer.viewSummary(context.shown()) } };
    },
  };
}
