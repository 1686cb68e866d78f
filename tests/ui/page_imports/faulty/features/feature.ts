// What every feature is made with; not a feature's folder, so any feature may import it.
export interface Feature { name: string }
