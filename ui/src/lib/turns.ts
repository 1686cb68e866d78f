// Work that waits may be overtaken by later work of its kind (another show of the same
// pane, another change of the panes, following turned on again). Each takes a turn, and a
// turn's check answers whether it is still the present one once its waits are over.
export type Current = () => boolean;

export class Turns {
  private count = 0;

  // A new turn: every check handed out before it answers false from now on.
  next(): Current {
    ++this.count;
    return this.current();
  }

  // The check of the turn as it stands, without taking a new one.
  current(): Current {
    const turn = this.count;
    return () => turn === this.count;
  }
}
