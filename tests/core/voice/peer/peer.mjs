// A stand-in for the speech service on 127.0.0.1: the token exchange (POST
// <scenario>/v1/tokens) and the listening WebSocket (<scenario>/v1/listen) on one port,
// over plain HTTP or, given a certificate and key, over TLS. The first path segment
// picks the scenario. What the peer saw is answered, as JSON, by GET /log on a second,
// plain port. Prints {"port":N,"logPort":M} when ready; ends with its standard input.
//   node peer.mjs [cert.pem key.pem]
import { readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { WebSocketServer } from 'ws';

const [certFile, keyFile] = process.argv.slice(2);
const log = [];
const started = Date.now();
const note = (entry) => log.push({ ...entry, at: Date.now() - started });

const tokenReplies = {
  ok: [200, '{"token":"tok/abc+=","expires_at":"2030-01-01T00:00:00Z"}'],
  bare: [200, '{"token":"tok-bare"}'],
  empty: [200, '{"token":""}'],
  number: [200, '{"token":5}'],
  notjson: [200, 'token'],
  t401: [401, '{"token":"still-not"}'],
  t402: [402, '{"error":"credits"}'],
  t403: [403, '{}'],
  t500: [500, 'boom'],
  // A token in a reply far past any token's size: 2 MiB of padding around it.
  huge: [200, `{"token":"tok-huge","pad":"${'x'.repeat(2 << 20)}"}`],
  // Refusals of the same size: the status still says why.
  huge401: [401, `{"error":"${'x'.repeat(2 << 20)}"}`],
  huge402: [402, `{"error":"${'x'.repeat(2 << 20)}"}`],
  huge403: [403, `{"error":"${'x'.repeat(2 << 20)}"}`],
};

const logServer = http.createServer((req, res) => {
  res.writeHead(200, { 'content-type': 'application/json' });
  res.end(JSON.stringify(log));
});

function onRequest(req, res) {
  const url = new URL(req.url, 'http://peer');
  const scenario = url.pathname.split('/')[1];
  let body = '';
  req.on('data', (d) => (body += d));
  req.on('end', () => {
    note({ kind: 'token', path: url.pathname, method: req.method, auth: req.headers.authorization,
           type: req.headers['content-type'], body });
    if (scenario === 'silent') return;  // never answers
    const [status, text] = tokenReplies[scenario] ?? tokenReplies.ok;
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(text);
  });
}

const server = certFile
  ? https.createServer({ cert: readFileSync(certFile), key: readFileSync(keyFile) }, onRequest)
  : http.createServer(onRequest);

const wss = new WebSocketServer({
  noServer: true,
  handleProtocols: (protocols, req) => {
    const scenario = new URL(req.url, 'http://peer').pathname.split('/')[1];
    if (scenario === 'noproto') return false;
    if (scenario === 'wrongproto') return 'other';
    if (scenario === 'tokenproto') return req.offered.split(', ')[1];
    return 'bearer';
  },
});

// The RMS of a message of 16-bit little-endian samples, full scale 1.
function rms(data) {
  const n = data.length >> 1;
  let sum = 0;
  for (let i = 0; i < n; i += 1) sum += data.readInt16LE(2 * i) ** 2;
  return n ? Math.sqrt(sum / n) / 32768 : 0;
}

const say = (ws, value) => ws.send(typeof value === 'string' ? value : JSON.stringify(value));

// What each scenario does once the first audio message has arrived.
const scripts = {
  events(ws) {
    say(ws, { type: 'speech_started' });
    say(ws, { type: 'transcript', text: 'lung', is_final: false });
    say(ws, { type: 'transcript', text: 'lung nodule', is_final: false });
    say(ws, { type: 'transcript', text: 'Lung nodule.', is_final: true });
    say(ws, { type: 'utterance_end' });
    ws.send(Buffer.from(JSON.stringify({ type: 'transcript', text: 'binary', is_final: true })));
    say(ws, { type: 'error', code: 'provider_timeout', message: 'slow', recoverable: true });
    say(ws, 'not json');
    say(ws, { type: 5 });
    ws.ping('ping-1');
  },
  dictate(ws) {
    let n = 0;
    const words = ['Small', 'pleural', 'effusion'];
    const timer = setInterval(() => {
      if (ws.readyState !== ws.OPEN) return clearInterval(timer);
      if (n < words.length) {
        say(ws, { type: 'transcript', text: words.slice(0, n + 1).join(' '), is_final: false });
      } else if (n === words.length) {
        say(ws, { type: 'transcript', text: 'Small pleural effusion.', is_final: true });
      } else if (n === words.length + 1) {
        say(ws, { type: 'utterance_end' });
        clearInterval(timer);
      }
      n += 1;
    }, 400);
  },
  close1000(ws) { ws.close(1000, 'bye'); },
  tokenproto(ws) { ws.close(1000, 'bye'); },
  drop(ws) { ws.terminate(); },
  huge(ws) { say(ws, JSON.stringify({ type: 'transcript', text: 'x'.repeat(2 << 20) })); },
  fatal(ws) { say(ws, { type: 'error', code: 'insufficient_credits', message: 'x', recoverable: false }); },
};

wss.on('connection', (ws, req) => {
  const url = new URL(req.url, 'http://peer');
  const scenario = url.pathname.split('/')[1];
  note({ kind: 'open', path: url.pathname, query: url.search.slice(1), protocol: ws.protocol,
         offered: req.offered, agent: req.headers['user-agent'] ?? null,
         authorization: req.headers.authorization ?? null });
  let first = true;
  ws.on('message', (data, binary) => {
    note({ kind: 'message', binary, length: data.length, rms: binary ? rms(data) : null });
    if (first && scripts[scenario]) scripts[scenario](ws);
    first = false;
  });
  ws.on('pong', (data) => note({ kind: 'pong', data: data.toString() }));
  ws.on('close', (code, reason) => note({ kind: 'close', code, reason: reason.toString() }));
});

server.on('upgrade', (req, socket, head) => {
  const url = new URL(req.url, 'http://peer');
  const scenario = url.pathname.split('/')[1];
  note({ kind: 'upgrade', path: url.pathname, offered: req.headers['sec-websocket-protocol'] });
  // Session tokens may hold "/", "+" and "=", which ws refuses in a subprotocol name: it
  // is shown only "bearer", and the scenarios choose from the header as it came.
  req.offered = req.headers['sec-websocket-protocol'] ?? '';
  if (scenario !== 'tab' && req.offered.startsWith('bearer, ')) {
    req.headers['sec-websocket-protocol'] = 'bearer';
  }
  if (scenario === 'silent') {
    note({ kind: 'silent' });
    socket.on('error', () => {});
    socket.on('close', () => note({ kind: 'gone' }));
    return;  // holds the connection and never answers
  }
  wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req));
});

server.listen(0, '127.0.0.1', () => {
  logServer.listen(0, '127.0.0.1', () => {
    process.stdout.write(JSON.stringify({ port: server.address().port,
                                          logPort: logServer.address().port }) + '\n');
  });
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
