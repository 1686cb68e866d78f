import assert from "node:assert/strict";
import { test } from "node:test";
import { openTestDoor, type TestDoor } from "../src/lib/test_door";

const door: TestDoor = {
  invoke: async () => null,
  listen: () => () => {},
  imageUrl: () => "",
  viewportOf: () => null,
};

test("only a window with the test start's channel gets the door", () => {
  const cases: [string, object, boolean][] = [
    ["an ordinary start", {}, false],
    ["other message handlers only", { webkit: { messageHandlers: { ipc: {} } } }, false],
    ["a test start", { webkit: { messageHandlers: { lumivaneTest: {} } } }, true],
  ];
  for (const [name, target, opened] of cases) {
    assert.equal(openTestDoor(target, door), opened, name);
    assert.equal("lumivane" in target, opened, name);
  }
});
