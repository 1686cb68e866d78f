// The study's report as features other than the reports feature reach it: a draft
// written elsewhere (a scan review's) opened in the report panel, whose feature says how.
export type DraftOpener = (text: string) => Promise<boolean>;

export class ReportService {
  private opener: DraftOpener = async () => false;

  // The reports feature names how a draft is opened.
  openDraftsWith(opener: DraftOpener): void {
    this.opener = opener;
  }

  // Opens the report panel of the study in view with `text` as its report's text, once
  // the user agreed to replace a text it has; false when the text was kept.
  openDraft(text: string): Promise<boolean> {
    return this.opener(text);
  }
}
