// Writes how JavaScript itself formats each number of the input: one line per input line
// "BITS DECIMALS" (the 64-bit pattern in hexadecimal), answered as
// "String(x)\tx.toFixed(2)\tx.toFixed(DECIMALS)".
'use strict';
const fs = require('fs');
const view = new DataView(new ArrayBuffer(8));
const out = [];
for (const line of fs.readFileSync(process.argv[2], 'utf8').split('\n')) {
  if (line === '') continue;
  const [bits, decimals] = line.split(' ');
  view.setBigUint64(0, BigInt('0x' + bits));
  const x = view.getFloat64(0);
  out.push(`${String(x)}\t${x.toFixed(2)}\t${x.toFixed(Number(decimals))}`);
}
fs.writeFileSync(process.argv[3], out.join('\n') + '\n');
