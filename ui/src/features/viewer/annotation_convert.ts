// Marks between Cornerstone's annotation state and the workspace's records, and the
// measured value each shows. Pure: the tests run it under node.
import { ANNOTATION_TOOLS, type Annotation, type AnnotationToolName, type ImageReference, type Point3 } from "../../services/workspace_records";

// The part of a Cornerstone annotation that a record keeps.
export interface ToolAnnotation {
  annotationUID?: string;
  isVisible?: boolean;
  invalidated?: boolean;
  highlighted?: boolean;
  isLocked?: boolean;
  metadata: {
    toolName: string;
    viewPlaneNormal?: Point3;
    viewUp?: Point3;
    FrameOfReferenceUID?: string;
    referencedImageId?: string;
  };
  data: {
    label?: string;
    handles: {
      points: Point3[];
      textBox?: { hasMoved: boolean; worldPosition: Point3; worldBoundingBox?: unknown };
      activeHandleIndex?: number | null;
    };
    cachedStats?: Record<string, Record<string, unknown>>;
  };
}

export const USER_COLOR = "#80d8ff";

export function isAnnotationTool(name: string): name is AnnotationToolName {
  return (ANNOTATION_TOOLS as readonly string[]).includes(name);
}

const POINTS: Record<AnnotationToolName, number[]> = {
  Length: [2],
  Angle: [3],
  EllipticalROI: [4],
  Probe: [1],
  ArrowAnnotate: [2],
  Label: [1, 2],
  NumberedPoint: [1, 2],
};

const point = (p: ArrayLike<number>): Point3 => [Number(p[0]), Number(p[1]), Number(p[2])];
const FLAT = 1e-3; // world units (mm, or pixels) under which an axis has no length
const finite = (p: Point3) => p.every(Number.isFinite);

// Whether a drawn shape measures anything: an ellipse drawn flat (a click, a drag along
// a line) has no area to measure.
export function hasArea(mark: ToolAnnotation): boolean {
  if (mark.metadata.toolName !== "EllipticalROI") return true;
  const p = mark.data.handles.points.map(point);
  return p.length === 4 && norm(sub(p[0], p[1])) > FLAT && norm(sub(p[2], p[3])) > FLAT;
}

// The record of a drawn mark on `target`, or null when it is not one the workspace
// keeps (another tool, a half-drawn shape, a point off the numbers).
export function toRecord(mark: ToolAnnotation, target: ImageReference, color: string, label?: string): Annotation | null {
  const tool = mark.metadata.toolName;
  if (!isAnnotationTool(tool) || !mark.annotationUID) return null;
  const points = mark.data.handles.points.map(point);
  if (!POINTS[tool].includes(points.length) || !points.every(finite)) return null;
  const normal = point(mark.metadata.viewPlaneNormal ?? [0, 0, 1]);
  const record: Annotation = {
    id: mark.annotationUID,
    target,
    tool,
    label: (label ?? mark.data.label ?? "").slice(0, 500),
    color,
    visible: mark.isVisible !== false,
    points,
    normal: finite(normal) ? normal : [0, 0, 1],
  };
  if (mark.metadata.viewUp && finite(point(mark.metadata.viewUp))) record.up = point(mark.metadata.viewUp);
  // A label box the user has not moved sits where the tool puts it at each drawing.
  const box = mark.data.handles.textBox;
  if (box?.hasMoved && box.worldPosition && finite(point(box.worldPosition))) record.textBox = { worldPosition: point(box.worldPosition), hasMoved: Boolean(box.hasMoved) };
  return record;
}

// The Cornerstone annotation that shows `record` on the image `imageId`.
export function toToolAnnotation(record: Annotation, imageId: string, frameOfReference: string): ToolAnnotation {
  const handles: ToolAnnotation["data"]["handles"] = { points: record.points.map(point), activeHandleIndex: null };
  handles.textBox = record.textBox
    ? { hasMoved: record.textBox.hasMoved, worldPosition: point(record.textBox.worldPosition), worldBoundingBox: { topLeft: [0, 0, 0], topRight: [0, 0, 0], bottomLeft: [0, 0, 0], bottomRight: [0, 0, 0] } }
    : { hasMoved: false, worldPosition: [0, 0, 0], worldBoundingBox: { topLeft: [0, 0, 0], topRight: [0, 0, 0], bottomLeft: [0, 0, 0], bottomRight: [0, 0, 0] } };
  const metadata: ToolAnnotation["metadata"] = {
    toolName: record.tool,
    viewPlaneNormal: point(record.normal),
    FrameOfReferenceUID: frameOfReference,
    referencedImageId: imageId,
  };
  if (record.up) metadata.viewUp = point(record.up);
  return {
    annotationUID: record.id,
    isVisible: record.visible,
    invalidated: true,
    highlighted: false,
    isLocked: false,
    metadata,
    data: { label: record.label, handles, cachedStats: {} },
  };
}

function round(value: number, places: number): string {
  const factor = 10 ** places;
  return String(Math.round(value * factor) / factor);
}

const sub = (a: Point3, b: Point3): Point3 => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const norm = (a: Point3) => Math.hypot(a[0], a[1], a[2]);

// The value a mark measures, in the units the image gives: Cornerstone's own figures
// when its image has been shown, else what the points alone tell (a length, an angle,
// an area); `spacingKnown` says whether world units are millimetres or pixels.
export function measuredText(record: Annotation, stats: Record<string, unknown> | undefined, spacingKnown: boolean): string {
  const s = stats ?? {};
  const num = (key: string) => (typeof s[key] === "number" && Number.isFinite(s[key]) ? (s[key] as number) : undefined);
  const unit = spacingKnown ? "mm" : "px";
  const p = record.points;
  switch (record.tool) {
    case "Length": {
      const length = num("length") ?? norm(sub(p[0], p[1]));
      return `${round(length, 2)} ${typeof s.unit === "string" ? s.unit : unit}`;
    }
    case "Angle": {
      let angle = num("angle");
      if (angle === undefined) {
        const a = sub(p[0], p[1]), b = sub(p[2], p[1]);
        const cos = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (norm(a) * norm(b));
        angle = (Math.acos(Math.max(-1, Math.min(1, cos))) * 180) / Math.PI;
      }
      return `${round(angle, 2)}°`;
    }
    case "EllipticalROI": {
      const area = num("area") ?? (Math.PI * norm(sub(p[0], p[1])) * norm(sub(p[2], p[3]))) / 4;
      const areaUnit = typeof s.areaUnit === "string" ? s.areaUnit : unit + "²";
      const modalityUnit = typeof s.modalityUnit === "string" && s.modalityUnit ? " " + s.modalityUnit : "";
      const parts = [`Area ${round(area, 2)} ${areaUnit}`];
      const mean = num("mean"), stdDev = num("stdDev");
      if (mean !== undefined) parts.push(`mean ${round(mean, 2)}${modalityUnit}`);
      if (stdDev !== undefined) parts.push(`SD ${round(stdDev, 2)}${modalityUnit}`);
      return parts.join(", ");
    }
    case "Probe": {
      const value = num("value");
      // A stored value (no rescale to a unit) goes without one.
      return value === undefined ? "" : `${round(value, 2)}${typeof s.modalityUnit === "string" && s.modalityUnit ? " " + s.modalityUnit : ""}`;
    }
    default:
      return "";
  }
}

// Where an image lies in patient space (an instance's own fields).
export interface ImagePlace {
  position: number[];
  orientation: number[];
  spacing: number[]; // between rows, between columns
}

// The pixel coordinates (column, row; pixel centres at whole numbers) of world point `p`.
function pixelCoordinates(p: Point3, place: ImagePlace): [number, number] {
  const o = place.orientation.length === 6 ? place.orientation : [1, 0, 0, 0, 1, 0];
  const s = place.spacing.length === 2 ? place.spacing : [1, 1];
  const d = sub(p, place.position.length === 3 ? (place.position as Point3) : [0, 0, 0]);
  return [(d[0] * o[0] + d[1] * o[1] + d[2] * o[2]) / s[1], (d[0] * o[3] + d[1] * o[4] + d[2] * o[5]) / s[0]];
}

// The mean and (population) standard deviation of the pixels whose centres lie inside an
// ellipse mark (its points: the ends of one axis, then of the other) on an image whose
// pixel (x, y) holds `at(x, y)`: as the image shows them, for a mark whose image is not
// in view. Null where no pixel lies inside.
export function ellipseStats(points: Point3[], place: ImagePlace, image: { width: number; height: number; at: (x: number, y: number) => number }): { mean: number; stdDev: number } | null {
  if (points.length !== 4) return null;
  const [b, t, l, r] = points.map((p) => pixelCoordinates(p, place));
  const centre = [(b[0] + t[0] + l[0] + r[0]) / 4, (b[1] + t[1] + l[1] + r[1]) / 4];
  // Conjugate half axes: a pixel at centre + α·u + β·v lies inside where α² + β² ≤ 1.
  const u = [(r[0] - l[0]) / 2, (r[1] - l[1]) / 2], v = [(t[0] - b[0]) / 2, (t[1] - b[1]) / 2];
  const det = u[0] * v[1] - u[1] * v[0];
  if (Math.abs(det) < 1e-9) return null;
  const reach = [Math.abs(u[0]) + Math.abs(v[0]), Math.abs(u[1]) + Math.abs(v[1])];
  let n = 0, sum = 0, squares = 0;
  for (let y = Math.max(0, Math.floor(centre[1] - reach[1])); y <= Math.min(image.height - 1, Math.ceil(centre[1] + reach[1])); ++y) {
    for (let x = Math.max(0, Math.floor(centre[0] - reach[0])); x <= Math.min(image.width - 1, Math.ceil(centre[0] + reach[0])); ++x) {
      const q = [x - centre[0], y - centre[1]];
      const alpha = (q[0] * v[1] - q[1] * v[0]) / det, beta = (u[0] * q[1] - u[1] * q[0]) / det;
      if (alpha * alpha + beta * beta > 1) continue;
      const value = image.at(x, y);
      n += 1;
      sum += value;
      squares += value * value;
    }
  }
  if (n === 0) return null;
  const mean = sum / n;
  return { mean, stdDev: Math.sqrt(Math.max(0, squares / n - mean * mean)) };
}

// The acquired image whose plane holds every point, for a mark drawn on a plane of the
// volume; null when the plane cuts across the images.
export function acquiredImageFor(points: Point3[], normal: Point3, images: { position: number[]; orientation: number[]; spacingAlong: number; ref: ImageReference }[]): ImageReference | null {
  let best: { ref: ImageReference; distance: number } | null = null;
  for (const image of images) {
    const o = image.orientation.length === 6 ? image.orientation : [1, 0, 0, 0, 1, 0];
    const n: Point3 = [o[1] * o[5] - o[2] * o[4], o[2] * o[3] - o[0] * o[5], o[0] * o[4] - o[1] * o[3]];
    const alignment = Math.abs(n[0] * normal[0] + n[1] * normal[1] + n[2] * normal[2]);
    if (alignment < 0.999) continue;
    const distance = Math.max(...points.map((q) => Math.abs((q[0] - image.position[0]) * n[0] + (q[1] - image.position[1]) * n[1] + (q[2] - image.position[2]) * n[2])));
    if (distance <= image.spacingAlong / 2 + 1e-3 && (!best || distance < best.distance)) best = { ref: image.ref, distance };
  }
  return best?.ref ?? null;
}
