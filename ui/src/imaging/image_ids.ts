// Names of frames and volumes as the viewports know them.
export const FRAME_SCHEME = "lvframe";
export const VOLUME_SCHEME = "lvvolume";

export function frameImageId(sopUid: string, frame: number): string {
  return `${FRAME_SCHEME}:${sopUid}:${frame}`;
}

export function parseFrameImageId(imageId: string): { sopUid: string; frame: number } | null {
  const parts = imageId.split(":");
  if (parts.length !== 3 || parts[0] !== FRAME_SCHEME) return null;
  const frame = Number(parts[2]);
  if (!Number.isInteger(frame) || frame < 1) return null;
  return { sopUid: parts[1], frame };
}

export function volumeId(seriesId: string, phase: number): string {
  return `${VOLUME_SCHEME}:${seriesId}:${phase}`;
}
