// The official MCP TypeScript SDK's client against `orvalo --mcp-serve`.
//   node acceptance.mjs <orvalo binary> <expectations.json>
// The expectations file (written by the gtest fixture) names the golden tools/list file, the
// meeting to read and what its reply holds, and whether the action tools are on.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

const [binary, expectationsFile] = process.argv.slice(2);
const expect = JSON.parse(readFileSync(expectationsFile, 'utf8'));
const golden = JSON.parse(readFileSync(expect.golden, 'utf8'));

// Compact JSON with every object's keys in ascending order.
function sortedJson(value) {
  if (Array.isArray(value)) return `[${value.map(sortedJson).join(',')}]`;
  if (value && typeof value === 'object') {
    const keys = Object.keys(value).sort((a, b) => (Buffer.compare(Buffer.from(a), Buffer.from(b))));
    return `{${keys.map(k => `${JSON.stringify(k)}:${sortedJson(value[k])}`).join(',')}}`;
  }
  return JSON.stringify(value);
}

const transport = new StdioClientTransport({ command: binary, args: ['--mcp-serve'], env: { ...process.env }, stderr: 'pipe' });
const sent = [];
const received = [];
const originalSend = transport.send.bind(transport);
transport.send = async (message, options) => { sent.push(message); return originalSend(message, options); };
const originalStart = transport.start.bind(transport);
transport.start = async () => {
  const inner = transport.onmessage;
  transport.onmessage = (message, extra) => { received.push(message); inner(message, extra); };
  await originalStart();
  let err = '';
  transport.stderr.on('data', chunk => { err += chunk; });
  transport.stderrText = () => err;
};

const client = new Client({ name: 'orvalo-acceptance', version: '1.0.0' });
await client.connect(transport);
const child = transport._process;
const exited = new Promise(resolve => child.once('exit', (code, signal) => resolve({ code, signal })));

// Handshake: the SDK offers its latest version with id 0 first and accepts ours.
assert.equal(sent[0].method, 'initialize');
assert.equal(sent[0].id, 0);
assert.equal(sent[0].params.protocolVersion, '2025-11-25');
assert.equal(received[0].id, 0);
assert.equal(received[0].result.protocolVersion, '2025-06-18');
assert.equal(sent[1].method, 'notifications/initialized');

const info = client.getServerVersion();
assert.equal(info.name, 'orvalo');
assert.equal(info.title, 'Orvalo');
assert.equal(info.version, expect.version);
assert.equal(info.description, "Search and read the user's recorded meetings — notes, action items, participants and speaker-labeled transcripts.");
assert.equal(info.websiteUrl, expect.websiteUrl);
assert.equal(info.icons.length, 1);
assert.equal(info.icons[0].mimeType, 'image/png');
assert.deepEqual(info.icons[0].sizes, ['128x128']);
const png = Buffer.from(info.icons[0].src.replace(/^data:image\/png;base64,/, ''), 'base64');
assert.equal(png.subarray(1, 4).toString(), 'PNG');
assert.equal(png.readUInt32BE(16), 128);
assert.equal(png.readUInt32BE(20), 128);
assert.deepEqual(received[0].result.capabilities, { tools: {} });
assert.deepEqual(client.getServerCapabilities(), { tools: {} });
assert.ok(client.getInstructions().startsWith("Orvalo's meeting memory. Search everything"));

// tools/list: sorted by name, each schema exactly the golden one.
const listed = await client.listTools();
const rawList = received.find(m => m.result && m.result.tools).result;
assert.deepEqual(rawList, golden);
assert.deepEqual(listed.tools.map(t => t.name), golden.tools.map(t => t.name));
assert.equal(listed.tools.length, expect.actions ? 6 : 3);
for (const [i, tool] of listed.tools.entries()) {
  assert.deepEqual(tool.inputSchema, golden.tools[i].inputSchema, tool.name);
  assert.equal(tool.title, undefined);
  assert.equal(tool.annotations.title, golden.tools[i].annotations.title);
}
assert.deepEqual([...listed.tools.map(t => t.name)].sort(), listed.tools.map(t => t.name));

if (expect.meeting) {
  const result = await client.callTool({ name: 'get_meeting', arguments: { id: expect.meeting.id } });
  assert.equal(result.isError, false);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  assert.equal(result.structuredContent, undefined);
  const text = result.content[0].text;
  const reply = JSON.parse(text);
  assert.equal(text, sortedJson(reply));
  assert.equal(reply.id, expect.meeting.id);
  assert.equal(reply.title, expect.meeting.title);
  assert.equal(reply.transcript, expect.meeting.transcript);
  assert.equal(reply.transcript_page.complete, true);

  if (expect.search) {
    // A search hit's cursor opens get_meeting at the line before the hit.
    const found = await client.callTool({ name: 'search_meetings', arguments: { query: expect.search.query } });
    assert.equal(found.isError, false);
    const searchText = found.content[0].text;
    const searchReply = JSON.parse(searchText);
    assert.equal(searchText, sortedJson(searchReply));
    assert.equal(searchReply.total, 1);
    const match = searchReply.matches[0];
    assert.equal(match.id, expect.meeting.id);
    assert.deepEqual(match.matched_in, ['transcript']);
    assert.equal(match.hits[0].segment, expect.search.segment);
    const opened = await client.callTool({ name: 'get_meeting', arguments: { id: match.id, cursor: match.hits[0].cursor } });
    assert.equal(opened.isError, false);
    assert.ok(JSON.parse(opened.content[0].text).transcript.startsWith(expect.search.opensAt));
  }

  await assert.rejects(client.callTool({ name: 'search_meetings', arguments: {} }), error => {
    assert.ok(error instanceof McpError, String(error));
    assert.equal(error.code, -32602);
    assert.match(error.message, /failed to deserialize parameters: .*`query`/);
    return true;
  });
  await assert.rejects(client.callTool({ name: 'get_meeting', arguments: { id: 'mtg-unknown' } }), error => {
    assert.ok(error instanceof McpError, String(error));
    assert.equal(error.code, -32602);
    assert.match(error.message, /no meeting with id mtg-unknown/);
    return true;
  });
}

if (expect.narrate) {
  // The application's refusal, through the agent bridge, is an error result the assistant can read.
  const narrated = await client.callTool({ name: 'narrate', arguments: expect.narrate.arguments });
  assert.equal(narrated.isError, true);
  assert.equal(narrated.content.length, 1);
  assert.equal(narrated.content[0].type, 'text');
  assert.equal(narrated.content[0].text, expect.narrate.text);
}

await client.close();
const { code, signal } = await exited;
assert.equal(signal, null);
assert.equal(code, 0);
assert.equal(transport.stderrText(), '');
console.log('acceptance passed');
