// The page's door for a test start of the window: its script drives the page through the
// same commands, events and image addresses as the screens. A test start is told by the
// channel its script reports through, which the window makes only then; any other start
// gets no door. The door is a convenience for the test's script, not a boundary: any
// script in the page can post the bridge's invoke message and so call any command, which
// is why the page loads only its own bundled scripts and the commands check their input.
export interface TestDoor {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(name: string, listener: (payload: unknown) => void): () => void;
  imageUrl(route: string, params: Record<string, string | number>): string;
  viewportOf(element: HTMLElement): unknown;
}

interface WindowWithChannels {
  webkit?: { messageHandlers?: { lumivaneTest?: unknown } };
}

// Puts `door` on `target` as `lumivane` in a test start; true when it did.
export function openTestDoor(target: object, door: TestDoor): boolean {
  if (!(target as WindowWithChannels).webkit?.messageHandlers?.lumivaneTest) return false;
  Object.defineProperty(target, "lumivane", { value: Object.freeze({ ...door }) });
  return true;
}
