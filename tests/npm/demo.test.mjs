// The demo client (demo/demo.js) against the mock shell, in a small stand-in of its page.
//   ZELVO_NPM_PACKAGE=<build>/npm/zelvo-webdesign-shell node --test tests/npm/
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import vm from 'node:vm';

const dir = process.env.ZELVO_NPM_PACKAGE;
if (!dir) throw new Error('set ZELVO_NPM_PACKAGE to the built package folder');
const { createMockShell } = await import(pathToFileURL(path.join(dir, 'mock.js')).href);
const demoDir = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../demo');
const demoSource = readFileSync(path.join(demoDir, 'demo.js'), 'utf8');
const sample = new Uint8Array(readFileSync(path.join(demoDir, 'sample-installer.sh')));

// The elements of index.html that the demo reads and writes.
function element(id) {
  const listeners = [];
  return {
    id, textContent: '', value: id === 'speech-text' ? 'سلام' : id === 'speech-lang' ? 'fa-IR' : '', disabled: false,
    attributes: new Set(['value']),
    addEventListener(type, fn) { listeners.push(fn); },
    removeAttribute(name) { this.attributes.delete(name); },
    click() { return Promise.all(listeners.map((fn) => fn())); },
  };
}

// Runs demo.js in a page of its own; `bridge` answers the speech protocol as the desktop bridge would.
function page({ mock, bridge = false }) {
  const elements = new Map();
  const posted = [];
  const messageListeners = new Set();
  const window = {
    document: { getElementById: (id) => (elements.has(id) ? elements : elements.set(id, element(id))).get(id) },
    addEventListener: (type, fn) => messageListeners.add(fn),
    removeEventListener: (type, fn) => messageListeners.delete(fn),
    postMessage(message) {
      posted.push(message);
      if (bridge && message.type === 'zelvo.tts.ping') {
        queueMicrotask(() => { for (const fn of [...messageListeners]) fn({ data: { type: 'zelvo.tts.pong' } }); });
      }
    },
    // Waits are cut short: the demo's pauses only make its progress visible.
    setTimeout: (fn) => setTimeout(fn, 0),
    clearTimeout,
    btoa,
    fetch: async () => ({ arrayBuffer: async () => sample.slice().buffer }),
  };
  window.window = window;
  window.parent = window;
  if (mock) mock.install(window);
  vm.runInNewContext(demoSource, window);
  return { el: (id) => window.document.getElementById(id), posted };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

test('about line: what the shell answers', async () => {
  const shown = page({ mock: createMockShell({ results: { 'app.package_kind': 'deb' } }) });
  await settle();
  assert.equal(shown.el('about').textContent, 'Zelvo-webdesign 1.0.0, packaged as deb.');
});

test('an update: begin, every piece, install, with the progress shown', async () => {
  const mock = createMockShell();
  const shown = page({ mock });
  await shown.el('update').click();
  const names = mock.calls.map((c) => c.cmd);
  assert.deepEqual(names.filter((n) => n !== 'zelvo_update_chunk'),
                   ['app.name', 'app.version', 'app.package_kind', 'event.listen', 'zelvo_update_begin',
                    'zelvo_update_install', 'event.unlisten']);
  const begin = mock.calls.find((c) => c.cmd === 'zelvo_update_begin');
  assert.deepEqual({ ...begin.args }, { filename: 'zelvo-demo-sample.AppImage', total: sample.length });
  const sent = mock.calls.filter((c) => c.cmd === 'zelvo_update_chunk')
    .map((c) => Buffer.from(c.args.data, 'base64')).reduce((a, b) => Buffer.concat([a, b]), Buffer.alloc(0));
  assert.deepEqual(new Uint8Array(sent), sample);
  assert.equal(shown.el('update-progress').value, 100);
  assert.match(shown.el('update-status').textContent, /^Started \/tmp\/zelvo-update\/zelvo-demo-sample\.AppImage\./);
  assert.equal(mock.listenerCount('zelvo://update-progress'), 0);
});

test('a refused update is shown and the buttons come back', async () => {
  const mock = createMockShell();
  mock.setError('zelvo_update_install', 'update signature does not match the file');
  const shown = page({ mock });
  await shown.el('update-tampered').click();
  const sent = mock.calls.filter((c) => c.cmd === 'zelvo_update_chunk').map((c) => Buffer.from(c.args.data, 'base64'));
  assert.notDeepEqual(new Uint8Array(Buffer.concat(sent)), sample);
  assert.equal(shown.el('update-status').textContent, 'Update refused: update signature does not match the file');
  assert.equal(shown.el('update').disabled, false);
});

test('outside the shell the demo says so and calls nothing', async () => {
  const shown = page({});
  await shown.el('update').click();
  assert.equal(shown.el('update-status').textContent, 'This page is not running inside the Zelvo desktop shell.');
});

test('speech goes to the bridge as window messages', async () => {
  const shown = page({ mock: createMockShell(), bridge: true });
  await shown.el('speak').click();
  assert.deepEqual({ ...shown.posted.at(-1) }, { type: 'zelvo.tts.speak', text: 'سلام', lang: 'fa-IR', rate: 1 });
  assert.equal(shown.el('speech-status').textContent, 'Speaking through speech-dispatcher.');
  const silent = page({ mock: createMockShell() });
  await silent.el('speak').click();
  assert.match(silent.el('speech-status').textContent, /^Native speech is absent/);
});
