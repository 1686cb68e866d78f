// The worker that fetches and decodes a `/volume` body, so that its many small pieces
// arrive off the page's thread; the voxels go back to the page whole, transferred.
import { fetchPieces, Refusal } from "../backend";
import { VolumeBodyReader } from "./volume_body";

export interface VolumeRequest {
  params: Record<string, string | number>;
}

// Times are on the page's clock (the worker's own starts later).
export type VolumeReply =
  | { ok: true; body: import("./volume_body").VolumeBody; answered: number; decoding: number }
  | { ok: false; error: string; refused: boolean };

const worker = self as unknown as { onmessage: ((event: MessageEvent<VolumeRequest>) => void) | null; postMessage(reply: VolumeReply, transfer?: Transferable[]): void };
const pageClock = (): number => performance.timeOrigin + performance.now();

worker.onmessage = async ({ data }) => {
  try {
    const reader = new VolumeBodyReader();
    let answered = 0;
    let decoding = 0;
    await fetchPieces("/volume", data.params, (piece) => {
      if (!reader.started) answered = pageClock();
      const pushing = performance.now();
      reader.push(piece);
      decoding += performance.now() - pushing;
    });
    const body = reader.finish();
    worker.postMessage({ ok: true, body, answered, decoding }, [body.voxels.buffer]);
  } catch (error) {
    worker.postMessage({ ok: false, error: error instanceof Error ? error.message : String(error), refused: error instanceof Refusal });
  }
};
