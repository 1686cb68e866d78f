// Compiles each of the scan review's answer schemas, as the program sent them, with a
// JSON Schema 2020-12 validator in strict mode, and validates every answer the fake model
// wrote against the schema of its request:
//   node check_answers.mjs NODE_MODULES RECORD_DIR [SCHEMA_NAME...]
// The files are schema-<name>-<n>.json and answer-<name>-<n>.json; every name given must
// have both.
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';

const [modules, dir, ...required] = process.argv.slice(2);
const require = createRequire(join(modules, 'index.js'));
const Ajv2020 = require('ajv/dist/2020').default;

const read = (file) => JSON.parse(readFileSync(join(dir, file), 'utf8'));
const files = readdirSync(dir).sort();
const named = (prefix) => {
  const groups = new Map();
  for (const file of files) {
    const match = file.match(new RegExp(`^${prefix}-(.+)-\\d+\\.json$`));
    if (!match) continue;
    if (!groups.has(match[1])) groups.set(match[1], []);
    groups.get(match[1]).push(file);
  }
  return groups;
};
const schemas = named('schema');
const answers = named('answer');
for (const name of required) {
  if (!schemas.has(name) || !answers.has(name)) throw new Error(`nothing recorded for ${name}`);
}
if (answers.size === 0) throw new Error('nothing recorded');

let failed = 0;
for (const [name, answerFiles] of answers) {
  const sent = (schemas.get(name) ?? []).map(read);
  if (sent.length === 0) throw new Error(`no schema sent for ${name}`);
  if (!sent.every((s) => isDeepStrictEqual(s, sent[0]))) {
    throw new Error(`the ${name} requests sent different answer schemas`);
  }
  const validate = new Ajv2020({ strict: true, allErrors: true }).compile(sent[0]);
  for (const file of answerFiles) {
    if (!validate(read(file))) {
      failed += 1;
      console.error(`${file}: refused: ${JSON.stringify(validate.errors)}`);
    }
  }
  // Every schema is closed: a member it does not name is refused.
  const extra = { ...read(answerFiles[0]), verdict: 'normal' };
  if (validate(extra)) {
    failed += 1;
    console.error(`${name}: an answer with a member the schema does not name was accepted`);
  }
  console.log(`${answerFiles.length} answers accepted by the ${name} schema`);
}
process.exit(failed === 0 ? 0 : 1);
