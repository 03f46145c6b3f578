// The mock shell of the npm package: its answers follow the program's command table.
//   ZELVO_NPM_PACKAGE=<build>/npm/zelvo-webdesign-shell node --test tests/npm/
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

const dir = process.env.ZELVO_NPM_PACKAGE;
if (!dir) throw new Error('set ZELVO_NPM_PACKAGE to the built package folder');
const { createMockShell } = await import(pathToFileURL(path.join(dir, 'mock.js')).href);

const args = (key, cmd) => `invalid args \`${key}\` for command \`${cmd}\`: `;

test('checks the caller, then each argument in order, with the shell\'s texts', async () => {
  const mock = createMockShell();
  const rejections = [
    ['app.nmae', undefined, 'Command app.nmae not allowed by ACL'],
    ['tts_speak ', { text: 'a' }, 'Command tts_speak  not allowed by ACL'],
    [Symbol('x'), undefined, 'Command Symbol(x) not allowed by ACL'],
    ['tts_speak', {}, args('text', 'tts_speak') + 'command tts_speak missing required key text'],
    ['tts_speak', [1], args('text', 'tts_speak') + 'command tts_speak missing required key text'],
    ['tts_speak', { text: null }, args('text', 'tts_speak') + 'invalid type: null, expected a string'],
    ['tts_speak', { text: 5, lang: 5 }, args('text', 'tts_speak') + 'invalid type: integer 5, expected a string'],
    ['tts_speak', { text: 'a', lang: 5 }, args('lang', 'tts_speak') + 'invalid type: integer 5, expected a string'],
    ['tts_speak', { text: 'a', rate: '1.5' }, args('rate', 'tts_speak') + 'invalid type: string, expected a number'],
    ['tts_speak', new Uint8Array(2),
     args('text', 'tts_speak') + 'command tts_speak expected a value for key text but the IPC call used a bytes payload'],
    ['zelvo_update_begin', { filename: 'a.deb', total: -5 },
     args('total', 'zelvo_update_begin') + 'invalid value: integer -5, expected a non-negative integer'],
    ['zelvo_update_begin', { filename: 'a.deb', total: 1.5 },
     args('total', 'zelvo_update_begin') + 'invalid type: floating-point number 1.5, expected a non-negative integer'],
    // 2 ** 63 travels as JSON.stringify writes it.
    ['event.listen', { event: 'x', id: 2 ** 63 },
     args('id', 'event.listen') + 'invalid value: integer 9223372036854776000, expected an integer of 64 bits'],
    ['event.listen', { event: 'x', id: true }, args('id', 'event.listen') + 'invalid type: boolean true, expected an integer'],
    ['zelvo_update_chunk', { data: 'AAAA' }, 'no download in progress'],
  ];
  for (const [cmd, body, text] of rejections) {
    await assert.rejects(mock.ipc.invoke(cmd, body), (e) => e === text, `${String(cmd)} ${JSON.stringify(body)}`);
  }
  // Keys outside the table are ignored; a command without arguments takes any body.
  const answers = [
    ['tts_available', { any: 1 }, true],
    ['tts_available', new Uint8Array(2), true],
    ['tts_speak', { text: 'a', lang: null, rate: null, extra: [] }, null],
    ['zelvo_update_begin', { filename: 'a.deb', total: null }, '/tmp/zelvo-update/a.deb'],
    ['app.name', undefined, 'Zelvo-webdesign'],
    ['app.version', undefined, '1.0.0'],
    ['app.package_kind', undefined, 'AppImage'],
    ['window.inner_size', undefined, { width: 1280, height: 800 }],
  ];
  for (const [cmd, body, value] of answers) assert.deepEqual(await mock.ipc.invoke(cmd, body), value, cmd);
  const cycle = {};
  cycle.self = cycle;
  await assert.rejects(mock.ipc.invoke('tts_speak', cycle), (e) => typeof e === 'string' && e.startsWith('TypeError'));
  assert.equal(mock.calls[0].cmd, 'app.nmae');
  assert.equal(mock.calls[0].error, 'Command app.nmae not allowed by ACL');
});

test('refuses every name, or the names given, as for a page the shell does not admit', async () => {
  const outside = createMockShell({ refuse: true });
  await assert.rejects(outside.ipc.invoke('app.name'), (e) => e === 'Command app.name not allowed by ACL');
  // The caller comes before the arguments.
  await assert.rejects(outside.ipc.invoke('tts_speak', {}), (e) => e === 'Command tts_speak not allowed by ACL');
  const some = createMockShell({ refuse: ['tts_speak'] });
  await assert.rejects(some.ipc.invoke('tts_speak', { text: 'a' }), (e) => e === 'Command tts_speak not allowed by ACL');
  assert.equal(await some.ipc.invoke('tts_stop'), null);
});

test('streams an update with progress events, and a test sets results and errors', async () => {
  const mock = createMockShell();
  const seen = [];
  const unlisten = await mock.event.listen('zelvo://update-progress', (e) => seen.push(e.payload));
  await mock.ipc.invoke('zelvo_update_begin', { filename: 'a.AppImage', total: 6 });
  assert.equal(await mock.ipc.invoke('zelvo_update_chunk', { data: 'AAAA' }), 3);
  await assert.rejects(mock.ipc.invoke('zelvo_update_install'), (e) => e === 'size mismatch');
  await assert.rejects(mock.ipc.invoke('zelvo_update_chunk', { data: 'A!' }), (e) => e === 'bad base64');
  assert.equal(await mock.ipc.invoke('zelvo_update_chunk', { data: 'AA AA' }), 6);
  assert.equal(await mock.ipc.invoke('zelvo_update_install'), '/tmp/zelvo-update/a.AppImage');
  assert.deepEqual(seen, [{ received: 3, total: 6, percent: 50 }, { received: 6, total: 6, percent: 100 }]);

  assert.equal(mock.emit('zelvo://update-progress', { received: 1, total: 0, percent: -1 }), 1);
  assert.equal(seen.length, 3);
  await unlisten();
  assert.equal(mock.listenerCount('zelvo://update-progress'), 0);
  assert.equal(mock.emit('zelvo://update-progress', { received: 1, total: 0, percent: -1 }), 0);

  mock.setResult('tts_available', false);
  assert.equal(await mock.ipc.invoke('tts_available'), false);
  mock.setResult('zelvo_update_begin', ({ filename }) => `/elsewhere/${filename}`);
  assert.equal(await mock.ipc.invoke('zelvo_update_begin', { filename: 'b.deb' }), '/elsewhere/b.deb');
  mock.setError('tts_speak', 'no tts backend');
  await assert.rejects(mock.ipc.invoke('tts_speak', { text: 'a' }), (e) => e === 'no tts backend');
  // Argument checks still come first.
  await assert.rejects(mock.ipc.invoke('tts_speak', {}), /missing required key text/);

  // A page's own events reach its listeners through event.emit.
  const own = [];
  await mock.event.listen('zelvo://update-progress', (e) => own.push(e.id));
  await mock.event.emit('zelvo://update-progress', { received: 0, total: 0, percent: -1 });
  assert.equal(own.length, 1);
});

test('installs itself as __ZELVO_SHELL__ and goes again', async () => {
  const target = {};
  const mock = createMockShell({ install: target, results: { 'app.name': 'Other' } });
  assert.equal(target.__ZELVO_DESKTOP__, true);
  assert.ok(Object.isFrozen(target.__ZELVO_SHELL__));
  assert.equal(await target.__ZELVO_SHELL__.ipc.invoke('app.name'), 'Other');
  mock.uninstall();
  assert.equal(target.__ZELVO_SHELL__, undefined);
  createMockShell({ install: true });
  assert.equal(typeof globalThis.__ZELVO_SHELL__.ipc.invoke, 'function');
});

// The reference's quoted calls, which the end-to-end tests run against the program: the mock
// gives the same answers, but for what only the program's system or its script engine says.
test('answers the reference\'s quoted calls as the program does', async () => {
  const { readFileSync } = await import('node:fs');
  const file = new URL('../../docs/page-api.examples.json', import.meta.url);
  const { examples } = JSON.parse(readFileSync(file, 'utf8'));
  const mock = createMockShell();
  let checked = 0;
  for (const example of examples) {
    if (example.group === 'update' || example.call.startsWith('fetch(') || example.rejects?.startsWith('TypeError')) continue;
    checked++;
    const run = new Function('shell', `return ${example.call};`);
    const answer = await run(mock.shell).then((ok) => ({ ok }), (err) => ({ err }));
    if ('rejects' in example) {
      assert.deepEqual(answer, { err: example.rejects }, example.call);
    } else if (example.type) {
      assert.equal(typeof answer.ok, typeof example.resolves, example.call);
    } else {
      const value = typeof example.resolves === 'string' ? example.resolves.replace('$TMPDIR', '/tmp') : example.resolves;
      assert.deepEqual(answer, { ok: value }, example.call);
    }
  }
  assert.ok(checked >= 10, `only ${checked} examples checked`);
});
