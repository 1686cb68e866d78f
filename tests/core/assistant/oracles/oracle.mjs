// The outside answers for the navigator's readers: English number words written by the
// number-to-words package, and JavaScript's own regular expressions (flags "iu"), object
// key order and number formats.
//   node oracle.mjs NODE_MODULES IN.json OUT.json
import { createRequire } from "node:module";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

const [modules, inFile, outFile] = process.argv.slice(2);
const require = createRequire(path.join(modules, "oracle.cjs"));
const { toWords } = require("number-to-words");
const rows = JSON.parse(readFileSync(inFile, "utf8"));

const polite = String.raw`(?:(?:please|ok(?:ay)?|and|also|now|so|can you|could you|would you)[\s,]+)*`;
const verb = "(?:add|put|record|note|save|log|include|append|write)";
const target =
  String.raw`(?:(?:to|in|into|on|under)\s+(?:(?:my|the|our|this)\s+)?(?:observations?|findings?|report)` +
  String.raw`|as\s+(?:an?\s+|another\s+)?(?:observation|finding))`;
const dictation = [
  String.raw`^\s*` + polite + verb + String.raw`\s+(?:(?:this|that|it|the following)\s+)?` + target +
    String.raw`\b(?:\s*[:,.;—–-]\s*|\s+)?(?:that\s+)?([\s\S]*)$`,
  String.raw`^([\s\S]*?)[\s,.;:—–-]*\b(?:please\s+|and\s+)?` + verb + String.raw`\s+(?:this|that|it)\s+` +
    target + String.raw`(?:\s+please)?[\s.!]*$`,
  String.raw`^\s*` + polite + "(?:" + verb + String.raw`\s+(?:an?\s+|another\s+|new\s+)?|new\s+)?` +
    String.raw`(?:observation|finding)\s*(?:[:,—–-]\s*|\s+)(?:that\s+)?([\s\S]+)$`,
].map((p) => new RegExp(p, "iu"));

function cleanup(text) {
  return text
    .replace(/^[\s,.;:—–-]+/u, "")
    .replace(/[\s,;:—–-]+$/u, "")
    .replace(/\s+please$/iu, "")
    .trim();
}
const upperFirst = (t) => (t.length === 0 ? t : t[0].toUpperCase() + t.slice(1));

function dictate(message) {
  const trimmed = message.trim();
  for (let i = 0; i < dictation.length; ++i) {
    const m = dictation[i].exec(trimmed);
    if (!m) continue;
    const observation = upperFirst(cleanup(m[1]));
    // What is kept: a letter or digit somewhere, more than the word "please", and for the
    // observation-first form no negation right before the command.
    const kept =
      /[\p{L}\p{Nd}]/u.test(observation) &&
      observation.replace(/[^\p{L}]+/gu, "").toLowerCase() !== "please" &&
      !(i === 1 && /\b(?:not|no|never|cannot|dont|\w+n['’]t)[\s.,!]*$/iu.test(observation));
    return { observation, kept };
  }
  return { observation: null, kept: false };
}

const repeat = new RegExp(
  String.raw`^(?:(?:and|ok(?:ay)?|now|please|yeah|yes|go|just|so|um|uh)[\s,]+)*(?:one more time|once more` +
    String.raw`|([0-9]+|one|two|three|four|five|six|seven|eight|nine|ten)\s+more(?:\s+(?:times?|slices?|slides?|images?|steps?))?` +
    String.raw`|(?:do (?:it|that)|same|that)\s+again|again|another(?:\s+one)?|keep going|more|repeat(?:\s+(?:it|that))?)` +
    String.raw`(?:[\s,]+please)?[\s.!]*$`,
  "iu",
);
const wordCounts = ["one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"];

function repeatCount(message) {
  const m = repeat.exec(message.trim());
  if (!m) return null;
  if (m[1] === undefined) return 1;
  const n = /^[0-9]/.test(m[1]) ? Number(m[1]) : wordCounts.indexOf(m[1].toLowerCase()) + 1;
  return n > 0 ? n : 1;
}

function keyOrder(names) {
  const object = {};
  for (const name of names) object[name] = "";
  return Object.keys(object);
}

const words = [];
for (let n = 1; n <= 999; ++n) words.push(toWords(n));

writeFileSync(
  outFile,
  JSON.stringify({
    words,
    dictation: rows.dictation.map(dictate),
    repeats: rows.repeats.map(repeatCount),
    keys: rows.keys.map(keyOrder),
    numbers: rows.numbers.map((x) => [String(x), x.toFixed(2)]),
  }),
);
