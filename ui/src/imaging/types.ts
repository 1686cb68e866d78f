// The library's records as the back end lists them, from the generated contract.
export type { ImportSummary, Instance, SeriesSummary, StudySummary, TagRow, TemporalGrouping } from "../contract/records";
