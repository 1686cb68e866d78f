// Compiles the scan review's batch answer schema, as the program sent it, with a JSON
// Schema 2020-12 validator in strict mode, and validates every answer the fake model
// wrote against it:
//   node check_answers.mjs NODE_MODULES RECORD_DIR
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';

const [modules, dir] = process.argv.slice(2);
const require = createRequire(join(modules, 'index.js'));
const Ajv2020 = require('ajv/dist/2020').default;

const read = (name) => JSON.parse(readFileSync(join(dir, name), 'utf8'));
const names = readdirSync(dir).sort();
const schemas = names.filter((n) => n.startsWith('schema-')).map(read);
const answers = names.filter((n) => n.startsWith('answer-'));
if (schemas.length === 0 || answers.length === 0) throw new Error('nothing recorded');
if (!schemas.every((s) => isDeepStrictEqual(s, schemas[0]))) {
  throw new Error('the batch requests sent different answer schemas');
}

const validate = new Ajv2020({ strict: true, allErrors: true }).compile(schemas[0]);
let failed = 0;
for (const name of answers) {
  if (!validate(read(name))) {
    failed += 1;
    console.error(`${name}: refused: ${JSON.stringify(validate.errors)}`);
  }
}
// The schema is closed: a member it does not name is refused.
const [first] = answers;
const extra = { ...read(first), verdict: 'normal' };
if (validate(extra)) {
  failed += 1;
  console.error('an answer with a member the schema does not name was accepted');
}
console.log(`${answers.length} answers accepted by the batch answer schema`);
process.exit(failed === 0 ? 0 : 1);
