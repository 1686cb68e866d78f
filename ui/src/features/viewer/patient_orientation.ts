// Patient Orientation (0020,0020) of a projection image: the patient directions of its
// rows (towards the right edge) and of its columns (towards the bottom), read once per
// image from the back end's tags.
import { invoke } from "../../backend";
import { readPatientOrientation, type Direction } from "./orientation_letters";

const PATIENT_ORIENTATION_TAG = "(0020,0020)";
const known = new Map<string, [Direction, Direction] | null>();
const waiting = new Map<string, (() => void)[]>();

// The image's directions if its tags have been read; otherwise null, and `ready` is
// called once they have.
export function patientOrientationOf(sopUid: string, ready: () => void): [Direction, Direction] | null {
  if (known.has(sopUid)) return known.get(sopUid)!;
  const callers = waiting.get(sopUid);
  if (callers) {
    callers.push(ready);
    return null;
  }
  waiting.set(sopUid, [ready]);
  invoke("instance_tags", { sopUid })
    .then((rows) => known.set(sopUid, readPatientOrientation(rows.find((r) => r.tag === PATIENT_ORIENTATION_TAG)?.value ?? "")))
    .catch(() => known.set(sopUid, null))
    .finally(() => {
      const done = waiting.get(sopUid) ?? [];
      waiting.delete(sopUid);
      for (const call of done) call();
    });
  return null;
}
