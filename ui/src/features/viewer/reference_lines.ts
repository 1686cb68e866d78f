// Where the other planes of MPR cut a plane: a line for each across the pane, in that
// plane's colour. A line dragged takes its plane to the slice under the pointer, so the
// lines in the other panes follow; a plane scrolled moves its lines in the others.
import type { Types } from "@cornerstonejs/core";

// Another plane as it is shown now.
export interface CuttingPlane {
  readonly name: string;
  readonly colour: string;
  // A point on the plane and its normal; undefined while it loads.
  cut(): { point: Types.Point3; normal: Types.Point3 } | undefined;
  // Takes the plane to the slice nearest `point`.
  moveThrough(point: Types.Point3): void;
}

const SVG = "http://www.w3.org/2000/svg";
const REACH = 5000; // millimetres each way along a line: past any volume's edge
const LETTER_GAP = 3; // CSS pixels of line left out around an edge's letter
let masks = 0;

type Vector = [number, number, number];
const dot = (a: ArrayLike<number>, b: ArrayLike<number>) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a: ArrayLike<number>, b: ArrayLike<number>): Vector => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];

// The line where plane (p, n) meets plane (q, m): a point on it and its unit direction;
// null when the planes are parallel.
export function planesMeet(p: ArrayLike<number>, n: ArrayLike<number>, q: ArrayLike<number>, m: ArrayLike<number>): { point: Vector; direction: Vector } | null {
  const u = cross(n, m);
  const length2 = dot(u, u);
  if (length2 < 1e-8) return null;
  const a = cross(m, u), b = cross(u, n);
  const dn = dot(n, p), dm = dot(m, q);
  const point = [0, 1, 2].map((i) => (dn * a[i] + dm * b[i]) / length2) as Vector;
  const length = Math.sqrt(length2);
  return { point, direction: u.map((v) => v / length) as Vector };
}

export class ReferenceLines {
  readonly root: SVGSVGElement;
  private others: CuttingPlane[] = [];
  // Each plane's line, kept from one drawing to the next so that a drag keeps its pointer.
  private readonly drawn = new Map<CuttingPlane, SVGGElement>();
  private readonly maskId = "reference-gaps-" + ++masks;

  // `viewport`: the pane's viewport now (its camera changes, the viewport may be made
  // anew); `element`, its element, which the wheel over a line still scrolls.
  constructor(private readonly viewport: () => Types.IStackViewport | Types.IVolumeViewport | undefined, element: HTMLElement) {
    this.root = document.createElementNS(SVG, "svg");
    this.root.classList.add("reference-lines");
    this.root.addEventListener("wheel", (event) => {
      event.preventDefault();
      element.dispatchEvent(new WheelEvent("wheel", event));
    });
  }

  set(others: CuttingPlane[]): void {
    this.others = others;
    this.drawn.clear();
    this.root.replaceChildren();
    this.draw();
  }

  draw(): void {
    const viewport = this.viewport();
    const camera = viewport?.getCamera();
    for (const other of this.others) {
      const cut = other.cut();
      const meet = viewport && camera?.focalPoint && camera.viewPlaneNormal && cut
        ? planesMeet(camera.focalPoint, camera.viewPlaneNormal, cut.point, cut.normal) : null;
      const group = this.group(other);
      group.style.display = meet ? "" : "none";
      if (!meet) continue;
      const [a, b] = [-REACH, REACH].map((t) => viewport!.worldToCanvas(meet.point.map((v, i) => v + t * meet.direction[i]) as Types.Point3));
      for (const line of group.children) {
        line.setAttribute("x1", String(a[0]));
        line.setAttribute("y1", String(a[1]));
        line.setAttribute("x2", String(b[0]));
        line.setAttribute("y2", String(b[1]));
      }
    }
  }

  // The line of `plane`, drawn over a wider one that takes the pointer.
  // Leaves a gap in the lines around each of `boxes` (the edges' letters, in this
  // layer's pixels), so that a letter never sits on a line.
  keepOff(boxes: DOMRect[]): void {
    const id = this.maskId;
    let mask = this.root.querySelector("mask");
    if (!mask) {
      const defs = document.createElementNS(SVG, "defs");
      mask = document.createElementNS(SVG, "mask");
      mask.id = id;
      mask.setAttribute("maskUnits", "userSpaceOnUse");
      defs.append(mask);
      this.root.prepend(defs);
    }
    const rect = (x: number, y: number, width: number, height: number, fill: string) => {
      const r = document.createElementNS(SVG, "rect");
      for (const [name, value] of Object.entries({ x, y, width, height })) r.setAttribute(name, String(value));
      r.setAttribute("fill", fill);
      return r;
    };
    const { width, height } = this.root.getBoundingClientRect();
    mask.replaceChildren(rect(0, 0, width, height, "white"),
      ...boxes.map((b) => rect(b.x - LETTER_GAP, b.y - LETTER_GAP, b.width + 2 * LETTER_GAP, b.height + 2 * LETTER_GAP, "black")));
    for (const group of this.drawn.values()) group.setAttribute("mask", `url(#${id})`);
  }

  private group(plane: CuttingPlane): SVGGElement {
    const known = this.drawn.get(plane);
    if (known) return known;
    const group = document.createElementNS(SVG, "g");
    group.dataset.plane = plane.name;
    for (const kind of ["hit", "line"]) {
      const line = document.createElementNS(SVG, "line");
      line.classList.add(kind);
      if (kind === "line") line.style.stroke = plane.colour;
      group.append(line);
    }
    group.addEventListener("pointerdown", (event) => this.drag(event, group, plane));
    this.drawn.set(plane, group);
    this.root.append(group);
    return group;
  }

  private drag(event: PointerEvent, group: SVGGElement, plane: CuttingPlane): void {
    if (event.button !== 0) return;
    event.preventDefault();
    group.setPointerCapture(event.pointerId);
    const move = (at: PointerEvent) => {
      const viewport = this.viewport();
      if (!viewport) return;
      const box = this.root.getBoundingClientRect();
      plane.moveThrough(viewport.canvasToWorld([at.clientX - box.left, at.clientY - box.top]));
    };
    const end = () => {
      group.removeEventListener("pointermove", move);
      group.removeEventListener("pointerup", end);
      group.removeEventListener("pointercancel", end);
    };
    group.addEventListener("pointermove", move);
    group.addEventListener("pointerup", end);
    group.addEventListener("pointercancel", end);
  }
}
