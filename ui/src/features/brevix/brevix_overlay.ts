// The X-ray anatomy result drawn over its image: the shown structures' overlay from the
// /brevix route, laid over the padded square it covers, and the centres asked for.
import { fetchBody } from "../../backend";
import type { BrevixResult } from "../../contract/records";
import type { ImageLayer } from "../../services/viewer_service";
import { channelLabel, gridToImage, readOverlayBody } from "./brevix_channels";

export interface OverlayChoice {
  shown: number[]; // channels drawn
  centres: number[]; // channels whose centre is marked
  opacity: number; // 0..1
}

// The overlay of the channels `shown` as a picture of N × N pixels; null for none.
export async function fetchOverlayPicture(result: BrevixResult, shown: number[]): Promise<HTMLCanvasElement | null> {
  if (shown.length === 0) return null;
  const body = await fetchBody("/brevix", { uid: result.instanceUid, frame: result.frame, channels: shown.join(",") });
  const pixels = readOverlayBody(body);
  const picture = document.createElement("canvas");
  picture.width = pixels.width;
  picture.height = pixels.height;
  picture.getContext("2d")!.putImageData(pixels, 0, 0);
  return picture;
}

// The layer that draws `picture` over the result's image with the choice's opacity, and
// the centres chosen.
export function brevixLayer(result: BrevixResult, choice: OverlayChoice, picture: HTMLCanvasElement | null): ImageLayer {
  const g = result.geometry;
  return {
    instanceUID: result.instanceUid,
    frame: result.frame,
    draw(context, toCanvas) {
      if (picture) {
        // The square's corners on the canvas carry every pan, zoom, turn and flip.
        const [ox, oy] = toCanvas(-g.padLeft, -g.padTop);
        const [rx, ry] = toCanvas(g.side - g.padLeft, -g.padTop);
        const [dx, dy] = toCanvas(-g.padLeft, g.side - g.padTop);
        const n = picture.width;
        context.save();
        context.globalAlpha = choice.opacity;
        context.transform((rx - ox) / n, (ry - oy) / n, (dx - ox) / n, (dy - oy) / n, ox, oy);
        context.drawImage(picture, 0, 0);
        context.restore();
      }
      for (const finding of result.found) {
        if (!choice.centres.includes(finding.channel)) continue;
        const [ix, iy] = gridToImage(g, finding.center[0], finding.center[1]);
        const [cx, cy] = toCanvas(ix, iy);
        context.strokeStyle = "#ffe066";
        context.lineWidth = 2;
        context.beginPath();
        context.arc(cx, cy, 6, 0, 2 * Math.PI);
        context.moveTo(cx - 11, cy);
        context.lineTo(cx + 11, cy);
        context.moveTo(cx, cy - 11);
        context.lineTo(cx, cy + 11);
        context.stroke();
        context.font = "12px sans-serif";
        context.fillStyle = "#ffe066";
        context.shadowColor = "#000";
        context.shadowBlur = 3;
        context.fillText(channelLabel(finding.channel), cx + 10, cy - 8);
        context.shadowBlur = 0;
      }
    },
  };
}
