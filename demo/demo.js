// Reference client of the Zelvo desktop shell, as a panel would use it.
'use strict';
// Type-checked under strict against the page API declarations (the npm package
// @zelvo/webdesign-shell, docs/page-api.d.ts): scripts/typecheck.sh.
/** @typedef {import('@zelvo/webdesign-shell').ZelvoTtsRequest} ZelvoTtsRequest */
/** @typedef {import('@zelvo/webdesign-shell').ZelvoTtsMessage} ZelvoTtsMessage */

// The elements of index.html: a missing one is a fault of the page, found at once.
/** @param {string} id */
const $ = (id) => {
  const element = document.getElementById(id);
  if (!element) throw new Error(`index.html has no #${id}`);
  return element;
};
// The form controls of index.html, by their kind.
const textArea = (/** @type {string} */ id) => /** @type {HTMLTextAreaElement} */ ($(id));
const select = (/** @type {string} */ id) => /** @type {HTMLSelectElement} */ ($(id));
const button = (/** @type {string} */ id) => /** @type {HTMLButtonElement} */ ($(id));

// ---------------------------------------------------------------- speech
//
// The panel talks to whatever frame is above it with window messages. Inside the desktop shell
// the panel is the top-level document, so window.parent is the window itself and the desktop
// bridge answers there. A ping that gets no pong means there is no native speech.

const PONG_WAIT_MS = 1000;

/** @param {ZelvoTtsRequest} message */
function post(message) {
  window.parent.postMessage(message, '*');
}

// Resolves true when a pong arrives within PONG_WAIT_MS, false otherwise.
function pingNativeSpeech() {
  return /** @type {Promise<boolean>} */ (new Promise((resolve) => {
    const onMessage = (/** @type {MessageEvent<ZelvoTtsMessage>} */ ev) => {
      if (ev.data && ev.data.type === 'zelvo.tts.pong') finish(true);
    };
    const timer = setTimeout(() => finish(false), PONG_WAIT_MS);
    /** @param {boolean} found */
    function finish(found) {
      clearTimeout(timer);
      window.removeEventListener('message', onMessage);
      resolve(found);
    }
    window.addEventListener('message', onMessage);
    post({ type: 'zelvo.tts.ping' });
  }));
}

/** @param {string} text */
function showSpeech(text) {
  $('speech-status').textContent = text;
}

const ABSENT = 'Native speech is absent: the shell found no speech-dispatcher (spd-say). ' +
  'Install the speech-dispatcher package to hear the text.';

async function speak() {
  const text = textArea('speech-text').value.trim();
  if (!text) {
    showSpeech('Type something to speak first.');
    return;
  }
  if (!(await pingNativeSpeech())) {
    showSpeech(ABSENT);
    return;
  }
  // The bridge cuts the text to 400 UTF-16 units; the rate runs from 0.1 to 2 (1 is normal).
  post({ type: 'zelvo.tts.speak', text: text, lang: select('speech-lang').value, rate: 1.0 });
  showSpeech('Speaking through speech-dispatcher.');
}

function stop() {
  post({ type: 'zelvo.tts.stop' });
  showSpeech('Stopped.');
}

$('speak').addEventListener('click', speak);
$('stop').addEventListener('click', stop);
pingNativeSpeech().then((found) => {
  showSpeech(found ? 'Native speech is available (speech-dispatcher).' : ABSENT);
});

// ---------------------------------------------------------------- update
//
// An update is streamed to the shell in base64 pieces and then started:
//   zelvo_update_begin {filename, total} -> the installer's path
//   zelvo_update_chunk {data}            -> bytes received so far; emits "zelvo://update-progress"
//   zelvo_update_install                 -> the path; the shell exits 0 a moment later
// The sample installer is a short shell script named as an AppImage, which the shell makes
// executable and starts with its own environment (so $HOME is the user's). The demo build pins
// a demo-only key and serves the sample signed with it (the signature travels at the end of
// the file), so "Try an update" starts it; "Tampered update" streams the same file with
// one byte changed, and the shell refuses it and stays open.

const SAMPLE_NAME = 'zelvo-demo-sample.AppImage';
const SAMPLE_URL = 'zelvo-demo-sample.AppImage';
const PIECE_BYTES = 256;     // any size works; each piece is encoded on its own
const PIECE_PAUSE_MS = 100;  // only so that the bar can be seen: a panel sends as fast as it can

const shell = () => window.__ZELVO_SHELL__;
const sleep = (/** @type {number} */ ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** @param {Uint8Array} bytes */
function base64(bytes) {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

/** @param {string} text */
function showUpdate(text) {
  $('update-status').textContent = text;
}

/** @param {boolean} disabled */
function setButtons(disabled) {
  for (const id of ['update', 'update-tampered']) button(id).disabled = disabled;
}

/** @param {boolean} tampered */
async function tryUpdate(tampered) {
  const found = shell();
  if (!found) {
    showUpdate('This page is not running inside the Zelvo desktop shell.');
    return;
  }
  const { ipc, event } = found;
  const bar = /** @type {HTMLProgressElement} */ ($('update-progress'));
  setButtons(true);
  const bytes = new Uint8Array(await (await fetch(SAMPLE_URL)).arrayBuffer());
  if (tampered) bytes[20] = (bytes[20] ?? 0) ^ 1;  // inside the script: the signature no longer matches

  const unlisten = await event.listen('zelvo://update-progress', ({ payload }) => {
    // percent is -1 when no total was declared
    if (payload.percent >= 0) bar.value = payload.percent; else bar.removeAttribute('value');
    showUpdate(`Received ${payload.received} of ${payload.total} bytes.`);
  });
  try {
    const path = await ipc.invoke('zelvo_update_begin', { filename: SAMPLE_NAME, total: bytes.length });
    showUpdate(`Writing ${path}`);
    for (let at = 0; at < bytes.length; at += PIECE_BYTES) {
      await ipc.invoke('zelvo_update_chunk', { data: base64(bytes.subarray(at, at + PIECE_BYTES)) });
      await sleep(PIECE_PAUSE_MS);
    }
    const started = await ipc.invoke('zelvo_update_install');
    showUpdate(`Started ${started}. The shell closes itself now; ` +
               'see $HOME/zelvo-demo-installer.log for the line the sample wrote.');
  } catch (error) {
    // A refused signature answers with its reason, e.g. "update signature does not match the file".
    showUpdate(`Update refused: ${error}`);
    setButtons(false);
  } finally {
    await unlisten();
  }
}

$('update-tampered').addEventListener('click', () => tryUpdate(true));
$('update').addEventListener('click', () => tryUpdate(false));

// ---------------------------------------------------------------- about
// The shell's own queries: what is running, and what it was packaged as (AppImage, deb).

const about = shell();
if (about) {
  /** @param {Promise<string>} answer */
  const orUnknown = (answer) => answer.catch(() => '?');
  Promise.all([
    orUnknown(about.ipc.invoke('app.name')),
    orUnknown(about.ipc.invoke('app.version')),
    orUnknown(about.ipc.invoke('app.package_kind')),
  ]).then(([name, version, kind]) => {
    $('about').textContent = `${name} ${version}, packaged as ${kind}.`;
  });
}
