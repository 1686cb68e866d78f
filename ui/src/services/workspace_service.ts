// The page's copy of the workspace, the one way the features reach it: loaded whole
// with `workspace_load`, one slice a part (get, set, save later, subscribe), each part
// saved with `workspace_put` (one save of a part at a time; the latest value wins).
import { type Commands, invoke } from "../backend";
import { clearBanners } from "../lib/banners";
import { errorText, toast } from "../lib/dom";
import type { StudySummary } from "../imaging/types";
import { type DamagedRecordPlace, damagedRecordText } from "./damaged_record_text";
import {type Annotation, type DamagedRecord, DEFAULT_NAVIGATION, type ImageNote, type KeyImage, type Navigation, type Report, type SavedView, type Workspace,} from './workspace_records';

// The parts the page saves, in the forms the workspace record gives them.
export type Part = Commands["workspace_put"]["args"]["part"];
export type Parts = Pick<Workspace, Part>;

// Each part's save as `workspace_put` takes it, so that a value goes only with its part.
type PartSave = Commands["workspace_put"]["args"];
const PART_SAVES: { [P in Part]: (value: Parts[P]) => PartSave } = {
  annotations: (value) => ({ part: "annotations", value }),
  keyImages: (value) => ({ part: "keyImages", value }),
  notes: (value) => ({ part: "notes", value }),
  navigation: (value) => ({ part: "navigation", value }),
  studyViews: (value) => ({ part: "studyViews", value }),
  seriesViews: (value) => ({ part: "seriesViews", value }),
  reports: (value) => ({ part: "reports", value }),
};

export interface Slice<T> {
  get(): T;
  // Keeps `value`, saves it now and tells the part's listeners.
  set(value: T): void;
  // Keeps `value` and saves it once it has rested for `delayMs`; nobody is told, so
  // typing neither writes nor redraws on every key.
  setLater(value: T, delayMs: number): void;
  // Calls `listener` after every `set` of the part and every load; returns what stops it.
  subscribe(listener: () => void): () => void;
}

// The back end's command door, typed by the contract; a test gives one of its own.
export type Invoke = typeof invoke;

const PARTS: Part[] = ["annotations", "keyImages", "notes", "navigation", "studyViews", "seriesViews", "reports"];

function pickParts(workspace: Workspace): Parts {
  const { annotations, keyImages, notes, navigation, studyViews, seriesViews, reports } = workspace;
  return { annotations, keyImages, notes, navigation, studyViews, seriesViews, reports };
}

export class WorkspaceService {
  readonly annotations: Slice<Annotation[]>;
  readonly keyImages: Slice<KeyImage[]>;
  readonly notes: Slice<ImageNote[]>;
  readonly navigation: Slice<Navigation>;
  readonly studyViews: Slice<Record<string, Navigation>>;
  readonly seriesViews: Slice<Record<string, SavedView>>;
  readonly reports: Slice<Report[]>;
  private values: Parts = {
    annotations: [],
    keyImages: [],
    notes: [],
    navigation: structuredClone(DEFAULT_NAVIGATION),
    studyViews: {},
    seriesViews: {},
    reports: [],
  };
  private readonly saving = new Map<Part, Promise<void>>();
  private readonly dirty = new Set<Part>();
  private readonly later = new Map<Part, ReturnType<typeof setTimeout>>();
  private readonly listeners = new Map<Part, Set<() => void>>();
  // Inside a batch the listeners wait for its end, and each is told once.
  private batching = 0;
  private readonly told = new Set<() => void>();

  // `studies`: the library's studies, by which a damaged record is named.
  constructor(private readonly call: Invoke = invoke, private readonly studies: () => Promise<StudySummary[]> = async () => []) {
    this.annotations = this.slice("annotations");
    this.keyImages = this.slice("keyImages");
    this.notes = this.slice("notes");
    this.navigation = this.slice("navigation");
    this.studyViews = this.slice("studyViews");
    this.seriesViews = this.slice("seriesViews");
    this.reports = this.slice("reports");
  }

  private slice<P extends Part>(part: P): Slice<Parts[P]> {
    return {
      get: () => this.values[part],
      set: (value) => {
        this.values[part] = value;
        this.save(part);
        this.tell([part]);
      },
      setLater: (value, delayMs) => {
        this.values[part] = value;
        this.cancelLater(part);
        this.later.set(part, setTimeout(() => this.save(part), delayMs));
      },
      subscribe: (listener) => this.subscribe([part], listener),
    };
  }

  // Calls `listener` once for each change of any of `parts`; returns what stops it.
  subscribe(parts: Part[], listener: () => void): () => void {
    for (const part of parts) {
      let set = this.listeners.get(part);
      if (!set) this.listeners.set(part, (set = new Set()));
      set.add(listener);
    }
    return () => parts.forEach((part) => this.listeners.get(part)?.delete(listener));
  }

  // Runs `change`, which may set several parts; each listener is told once, at its end.
  batch(change: () => void): void {
    this.batching += 1;
    try {
      change();
    } finally {
      this.batching -= 1;
      if (this.batching === 0) {
        const listeners = [...this.told];
        this.told.clear();
        for (const listener of listeners) listener();
      }
    }
  }

  private tell(parts: Part[]): void {
    this.batch(() => {
      for (const part of parts) for (const listener of this.listeners.get(part) ?? []) this.told.add(listener);
    });
  }

  // Reads the stored workspace whole; every part's listeners are told.
  async load(): Promise<void> {
    let workspace: Workspace;
    try {
      workspace = await this.call("workspace_load");
    } catch (error) {
      toast("The saved work could not be read: " + errorText(error), "error");
      return;
    }
    this.values = pickParts(workspace);
    this.tell(PARTS);
    await this.tellDamaged();
  }

  // Names each saved record the load left out because it does not read, by its kind and
  // where it was made, with a control that discards it.
  private async tellDamaged(): Promise<void> {
    let damaged: (DamagedRecord & DamagedRecordPlace)[];
    try {
      damaged = await this.call('workspace_damaged');
    } catch {
      return;  // the load itself went through; nothing more to say
    }
    const placed = damaged.some((r) => r.studyUID || r.seriesId || r.seriesUID || r.instanceUID);
    const studies = placed ? await this.studies().catch(() => []) : [];
    for (const record of damaged) {
      const {section, id} = record;
      const discard = async () => {
        try {
          await this.call('workspace_discard', {section, id});
        } catch (error) {
          toast('The damaged record could not be discarded: ' + errorText(error), 'error');
          throw error;
        }
      };
      toast(damagedRecordText(record, studies), 'error', {
        action: 'damaged-record:' + section + ':' + id,
        offer: {label: 'Discard', run: discard}
      });
    }
  }

  // Saves `part` as it stands now; a save asked while one runs goes after it, once.
  private save<P extends Part>(part: P): void {
    this.cancelLater(part);
    if (this.saving.has(part)) {
      this.dirty.add(part);
      return;
    }
    const run = (async () => {
      try {
        await this.call("workspace_put", PART_SAVES[part](this.values[part]));
        // A save that goes through ends the tale of one that failed.
        clearBanners("save-work");
      } catch (error) {
        toast("Your work could not be saved: " + errorText(error), "error", { action: "save-work" });
      }
    })();
    this.saving.set(part, run);
    void run.then(() => {
      this.saving.delete(part);
      if (this.dirty.delete(part)) this.save(part);
    });
  }

  private cancelLater(part: Part): void {
    clearTimeout(this.later.get(part));
    this.later.delete(part);
  }

  // Saves what waits to be saved now, and resolves when every save asked so far has ended.
  async settled(): Promise<void> {
    for (const part of [...this.later.keys()]) this.save(part);
    while (this.saving.size > 0) await Promise.all(this.saving.values());
  }
}
