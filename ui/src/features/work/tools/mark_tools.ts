// The viewer tools that place and edit marks, and save key images, for an agent: each
// goes through the workspace as the user's own (saved, undoable), placed on the image
// of the capture the agent looked at, in that capture's [0, 1] coordinates.
import type { CaptureStore, KeptCapture } from "../../../services/captures";
import { locate } from "../../../services/image_place";
import type { LibraryService } from "../../../services/library_service";
import type { CapturePlace, ViewerService } from "../../../services/viewer_service";
import { type ExecutorTable, ToolRefusal } from "../../../services/viewer_tools";
import type { WorkspaceService } from "../../../services/workspace_service";
import { type Annotation, type AnnotationToolName, LIMITS, newId, type Point3 } from "../../../services/workspace_records";

// How an agent's marks stand apart from the user's.
export const AGENT_COLOR = "#ffb74d";

export interface MarkToolContext {
  viewer: ViewerService;
  workspace: WorkspaceService;
  library: LibraryService;
  captures: CaptureStore;
}

type Point2 = [number, number];

// The world point of capture point (x, y).
export function worldPoint(place: CapturePlace, [x, y]: Point2): Point3 {
  return [0, 1, 2].map((i) => place.origin[i] + x * place.across[i] + y * place.down[i]) as Point3;
}

// The points of each kind of mark as its tool keeps them, from the capture's points;
// the text says what the kind takes when the count is wrong.
const KINDS: Record<string, { tool: AnnotationToolName; count: number; takes: string; points?: (p: Point2[]) => Point2[] }> = {
  arrow: { tool: "ArrowAnnotate", count: 2, takes: "An arrow takes two points, its tip and its tail." },
  label: { tool: "Label", count: 1, takes: "A label takes one point." },
  point: { tool: "NumberedPoint", count: 1, takes: "A point takes one point." },
  length: { tool: "Length", count: 2, takes: "A length takes two points, its ends." },
  angle: { tool: "Angle", count: 3, takes: "An angle takes three points, with the vertex in the middle." },
  // Two opposite corners of the box become the ends of the ellipse's axes: bottom,
  // top, left and right, as the ellipse tool keeps them.
  ellipse: {
    tool: "EllipticalROI", count: 2, takes: "An ellipse takes two opposite corners of its box.",
    points: ([a, b]) => {
      const [cx, cy] = [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];
      return [[cx, Math.max(a[1], b[1])], [cx, Math.min(a[1], b[1])], [Math.min(a[0], b[0]), cy], [Math.max(a[0], b[0]), cy]];
    },
  },
};

export function markRecord(kind: string, capture: KeptCapture, points: Point2[], label: string): Annotation {
  const shape = KINDS[kind];
  if (!capture.place) throw new ToolRefusal("Marks are kept on the acquired images: capture the stack view, not a plane of the volume.");
  if (points.length !== shape.count) throw new ToolRefusal(shape.takes);
  const place = capture.place;
  return {
    id: newId("agent"),
    target: capture.view.target,
    tool: shape.tool,
    label: label.slice(0, LIMITS.label),
    color: AGENT_COLOR,
    visible: true,
    points: (shape.points ? shape.points(points) : points).map((p) => worldPoint(place, p)),
    normal: place.normal,
    up: place.up,
  };
}

export function markExecutors(context: MarkToolContext): ExecutorTable {
  const { viewer, workspace, captures } = context;
  const marks = viewer.marks;

  const captured = (id: string) => {
    const capture = captures.get(id);
    if (!capture) throw new ToolRefusal(`There is no capture ${id}. Capture the viewport first and use its captureId.`);
    return capture;
  };
  const saved = (id: string) => {
    const record = workspace.annotations.get().find((a) => a.id === id);
    if (!record) throw new ToolRefusal(`There is no annotation ${id}. List the annotations for their ids.`);
    return record;
  };
  // The record with where it lies: the series' alias and the image's number.
  const placed = (record: Annotation) => {
    const place = locate(context.library.studies(), record.target);
    return { ...record, series: place ? viewer.aliases.seriesAlias(place.study, place.series) : null, image: place ? place.index + 1 : null };
  };

  return {
    create_viewer_annotation: async (args) => {
      const record = markRecord(args.kind, captured(args.captureId), args.points, args.label);
      marks.put(record);
      return { result: placed(record) };
    },

    create_viewer_measurement: async (args) => {
      const record = markRecord(args.kind, captured(args.captureId), args.points, args.label);
      marks.put(record);
      return { result: { ...placed(record), value: marks.valueText(record) } };
    },

    list_viewer_annotations: async () => ({
      result: { annotations: workspace.annotations.get().map((record) => ({ ...placed(record), value: marks.valueText(record) })) },
    }),

    update_viewer_annotation: async (args) => {
      const record = saved(args.annotationId);
      const visible = typeof args.visible === "boolean" ? args.visible : record.visible;
      const updated = { ...record, label: args.label === "" ? record.label : args.label.slice(0, LIMITS.label), visible };
      marks.put(updated);
      return { result: placed(updated) };
    },

    delete_viewer_annotation: async (args) => {
      const record = saved(args.annotationId);
      marks.remove(record.id);
      return { result: { deleted: placed(record) } };
    },

    undo_viewer_annotations: async (args) => {
      const undo = args.direction === "undo";
      if (undo ? !marks.canUndo() : !marks.canRedo()) throw new ToolRefusal(undo ? "There is no mark change to undo." : "There is no mark change to redo.");
      if (undo) marks.undo();
      else marks.redo();
      return { result: { direction: args.direction, annotations: workspace.annotations.get().length, canUndo: marks.canUndo(), canRedo: marks.canRedo() } };
    },

    save_viewer_key_image: async (args) => {
      const capture = captured(args.captureId);
      const now = new Date().toISOString();
      const key = { id: newId("key"), name: args.name.slice(0, LIMITS.keyName), view: capture.view, createdAt: now };
      workspace.batch(() => {
        workspace.keyImages.set([...workspace.keyImages.get(), key]);
        if (args.note) workspace.notes.set([...workspace.notes.get(), { id: newId("note"), target: capture.view.target, text: args.note.slice(0, LIMITS.noteText), updatedAt: now }]);
      });
      return { result: { keyImage: key, note: args.note ?? null } };
    },
  };
}
