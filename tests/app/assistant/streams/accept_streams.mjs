// Feeds every scripted stream of the assistant's fake providers to the official SDKs'
// stream readers, so that the fakes answer as the real services do:
//   node accept_streams.mjs SDK_NODE_MODULES STREAMS_DIR
// A whole answer must be assembled by the SDK's own accumulator (final response, chat
// completion or message); a stream cut short or failed must still parse event by event.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [modules, dir] = process.argv.slice(2);
const load = async (name) => (await import(pathToFileURL(join(modules, name, 'index.mjs')).href));
const { default: OpenAI } = await load('openai');
const { default: Anthropic } = await load('@anthropic-ai/sdk');

const fetchOf = (body) => async () =>
  new Response(body, { status: 200, headers: { 'content-type': 'text/event-stream' } });
const openai = (body) => new OpenAI({ apiKey: 'k', baseURL: 'http://127.0.0.1:9/v1', fetch: fetchOf(body) });
const anthropic = (body) =>
  new Anthropic({ apiKey: 'k', baseURL: 'http://127.0.0.1:9', fetch: fetchOf(body) });

// Files whose stream does not end with a whole answer: these, and any named *.partial.sse.
const cut = new Set(['responses_cut.sse', 'responses_incomplete.sse', 'responses_rate_limit.sse']);
const partial = { has: (name) => cut.has(name) || name.endsWith('.partial.sse') };

async function whole(name, body) {
  if (name.startsWith('responses_')) {
    const stream = openai(body).responses.stream({ model: 'm', input: 'hi' });
    const response = await stream.finalResponse();
    if (response.status !== 'completed') throw new Error(`status ${response.status}`);
    return `${response.output.length} output item(s)`;
  }
  if (name.startsWith('chat_') || name.startsWith('llama_')) {
    const stream = openai(body).chat.completions.stream({ model: 'm', messages: [{ role: 'user', content: 'hi' }] });
    const completion = await stream.finalChatCompletion();
    const choice = completion.choices[0];
    return `finish ${choice.finish_reason}, ${choice.message.tool_calls?.length ?? 0} tool call(s)`;
  }
  if (name.startsWith('anthropic_')) {
    const stream = anthropic(body).messages.stream({ model: 'm', max_tokens: 10, messages: [{ role: 'user', content: 'hi' }] });
    const message = await stream.finalMessage();
    return `stop ${message.stop_reason}, ${message.content.length} block(s)`;
  }
  throw new Error('no reader for this file');
}

// Every event parsed; a failure event may end the stream as the SDK's own error.
async function events(body) {
  const stream = await openai(body).responses.create({ model: 'm', input: 'hi', stream: true });
  const types = [];
  try {
    for await (const event of stream) types.push(event.type);
  } catch (error) {
    if (!(error instanceof OpenAI.APIError)) throw error;
    types.push(`error: ${error.message}`);
  }
  return types.join(', ');
}

let failed = 0;
for (const name of readdirSync(dir).filter((n) => n.endsWith('.sse')).sort()) {
  const body = readFileSync(join(dir, name), 'utf8');
  try {
    console.log(`${name}: ${partial.has(name) ? await events(body) : await whole(name, body)}`);
  } catch (error) {
    failed += 1;
    console.error(`${name}: refused by the SDK: ${error.message}`);
  }
}
process.exit(failed === 0 ? 0 : 1);
