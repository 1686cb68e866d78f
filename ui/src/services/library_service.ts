// The library as the features share it: the studies last listed, told to whoever
// follows them; a series the user asks to open; and a fresh list asked of the library.
// It is the one place that asks the back end for the list.
import { invoke } from "../backend";
import type { SeriesSummary, StudySummary } from "../imaging/types";

export class LibraryService {
  private list: StudySummary[] = [];
  private readonly followers = new Set<(studies: StudySummary[]) => void>();
  private readonly openers = new Set<(study: StudySummary, series: SeriesSummary) => Promise<void> | void>();
  private lister: () => Promise<void> = async () => {};

  studies(): StudySummary[] {
    return this.list;
  }

  // Asks the back end for the studies; everyone who follows the list is told. Rejects
  // with the back end's refusal, and the list stays as it was.
  async fetch(): Promise<StudySummary[]> {
    const studies = await invoke("list_studies");
    this.list = studies;
    for (const follower of this.followers) follower(studies);
    return studies;
  }

  onListed(follower: (studies: StudySummary[]) => void): () => void {
    this.followers.add(follower);
    return () => this.followers.delete(follower);
  }

  // The user (or an agent) asks to open `series` of `study` in the viewer; resolves once
  // every opener has shown it.
  async open(study: StudySummary, series: SeriesSummary): Promise<void> {
    await Promise.all([...this.openers].map((opener) => opener(study, series)));
  }

  onOpen(opener: (study: StudySummary, series: SeriesSummary) => Promise<void> | void): () => void {
    this.openers.add(opener);
    return () => this.openers.delete(opener);
  }

  // Lists the studies again and shows them (after a restore added some).
  refresh(): Promise<void> {
    return this.lister();
  }

  // The library screen names how it lists the studies.
  listWith(lister: () => Promise<void>): void {
    this.lister = lister;
  }
}
