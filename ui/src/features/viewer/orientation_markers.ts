// The patient directions at the four edges of a viewport (R/L, A/P, S/I; two or three
// letters for an oblique view, the strongest first), in the back end's letters so that
// the viewer and every capture agree. They come from the view's camera, which carries
// every rotation and flip, so they follow whatever the user turns. A projection image
// (DX, CR) without a plane orientation takes its directions from Patient Orientation.
import { Enums, type Types } from "@cornerstonejs/core";
import { instanceOf } from "../../imaging/cornerstone_loader";
import { el, setText } from "../../lib/dom";
import { orientationLetters, type Direction } from "./orientation_letters";
import { patientOrientationOf } from "./patient_orientation";

export type Edge = "top" | "right" | "bottom" | "left";
const EDGES: Edge[] = ["top", "right", "bottom", "left"];

const negated = (d: Direction): Direction => [-d[0], -d[1], -d[2]];

// The letters for a camera looking along -viewPlaneNormal with viewUp at the top: the
// screen's right is viewUp × viewPlaneNormal, its bottom is -viewUp. `toPatient` maps a
// direction of the view's frame to the patient's (the identity when the image has a
// plane orientation).
export function edgeLetters(camera: Pick<Types.ICamera, "viewUp" | "viewPlaneNormal">, toPatient: (d: Direction) => Direction = (d) => d): Record<Edge, string> {
  const [ux, uy, uz] = camera.viewUp!;
  const [nx, ny, nz] = camera.viewPlaneNormal!;
  const up = toPatient([ux, uy, uz]);
  const right = toPatient([uy * nz - uz * ny, uz * nx - ux * nz, ux * ny - uy * nx]);
  return { top: orientationLetters(up), right: orientationLetters(right), bottom: orientationLetters(negated(up)), left: orientationLetters(negated(right)) };
}

// A stack image without a plane orientation is drawn in the frame whose x runs along
// its rows and y down its columns; its Patient Orientation names those two directions.
function projectionFrame(viewport: Types.IStackViewport, refresh: () => void): ((d: Direction) => Direction) | null {
  const imageId = viewport.getCurrentImageId();
  const instance = imageId === undefined ? undefined : instanceOf(imageId);
  if (!instance) return null;
  const axes = patientOrientationOf(instance.sopUID, refresh);
  if (!axes) return null;
  const [row, column] = axes;
  const normal: Direction = [row[1] * column[2] - row[2] * column[1], row[2] * column[0] - row[0] * column[2], row[0] * column[1] - row[1] * column[0]];
  return (d) => [0, 1, 2].map((i) => d[0] * row[i] + d[1] * column[i] + d[2] * normal[i]) as Direction;
}

// The letters of what `viewport` shows, or null where the image names no direction (a
// photograph, a secondary capture): its camera's default would name directions it does
// not have.
function lettersOf(viewport: Types.IStackViewport | Types.IVolumeViewport, refresh: () => void): Record<Edge, string> | null {
  if (!viewport.getDefaultActor()) return null;
  if (viewport.type !== Enums.ViewportType.STACK) return edgeLetters(viewport.getCamera());
  const stack = viewport as Types.IStackViewport;
  const imageId = stack.getCurrentImageId();
  if (imageId !== undefined && instanceOf(imageId)?.orientation.length === 6) return edgeLetters(stack.getCamera());
  const frame = projectionFrame(stack, refresh);
  return frame ? edgeLetters(stack.getCamera(), frame) : null;
}

export class OrientationMarkers {
  readonly root: HTMLDivElement;
  private readonly letters = new Map<Edge, HTMLDivElement>();
  private shownFor: Types.IStackViewport | Types.IVolumeViewport | undefined;

  constructor() {
    this.root = el("div", { className: "orientation-markers", attrs: { "aria-hidden": "true" } });
    for (const edge of EDGES) {
      const letter = el("div", { className: "orientation-marker " + edge, attrs: { "data-edge": edge } });
      this.letters.set(edge, letter);
      this.root.append(letter);
    }
  }

  // The boxes of the letters shown, in pixels of `area`'s top left corner.
  boxes(area: DOMRect): DOMRect[] {
    return [...this.letters.values()].filter((letter) => letter.textContent).map((letter) => {
      const box = letter.getBoundingClientRect();
      return new DOMRect(box.left - area.left, box.top - area.top, box.width, box.height);
    });
  }

  // Shows the letters of what `viewport` shows now, or none without a viewport.
  update(viewport: Types.IStackViewport | Types.IVolumeViewport | undefined): void {
    this.shownFor = viewport;
    const refresh = () => { if (this.shownFor === viewport) this.update(viewport); };
    const shown = viewport ? lettersOf(viewport, refresh) : null;
    for (const [edge, letter] of this.letters) setText(letter, shown?.[edge] ?? "");
  }
}
