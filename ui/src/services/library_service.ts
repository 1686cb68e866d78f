// The library as the features share it: the studies last listed, told to whoever
// follows them; a series the user asks to open; and a fresh list asked of the library.
import type { SeriesSummary, StudySummary } from "../imaging/types";

export class LibraryService {
  private list: StudySummary[] = [];
  private readonly followers = new Set<(studies: StudySummary[]) => void>();
  private readonly openers = new Set<(study: StudySummary, series: SeriesSummary) => Promise<void> | void>();
  private lister: () => Promise<void> = async () => {};

  studies(): StudySummary[] {
    return this.list;
  }

  // The library screen listed `studies`: everyone who follows the list is told.
  listed(studies: StudySummary[]): void {
    this.list = studies;
    for (const follower of this.followers) follower(studies);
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
