// Helpers of the shell's end-to-end pages (load after report.js).
// runCase(params) calls a fixed set of commands through the page API, reports what came back
// under params.label, and then moves the top frame on to params.next.

// Service queries, program commands (some with arguments that a refused call must never get
// as far as decoding, and a begin whose file only an admitted page may leave behind), and the
// two window-changing commands last: if one of those were admitted the window would change (or
// close) and the harness would see it.
function caseCalls(label) {
  return [
    ['app.name', {}],
    ['app.version', {}],
    ['app.identifier', {}],
    ['tts_available', {}],
    ['tts_speak', {}],
    ['zelvo_update_begin', {filename: label + '.deb'}],
    ['zelvo_update_chunk', {data: '!!'}],
    ['window.set_title', {title: 'changed by the page'}],
    ['window.close', {}],
  ];
}

function shellApi() {
  return window.__ZELVO_SHELL__;
}

// Each call's answer as {ok: true, value} or {ok: false, error}.
async function callAll(calls) {
  const out = {};
  for (const [cmd, args] of calls) {
    if (!shellApi()) {
      out[cmd] = {ok: false, error: 'no page API'};
      continue;
    }
    const answer = await call(cmd, args);
    out[cmd] = 'err' in answer ? {ok: false, error: answer.err} : {ok: true, value: answer.ok};
  }
  return out;
}

function prototypeExtensible() {
  Object.prototype.__zelvoProbe = 42;
  const seen = ({}).__zelvoProbe === 42;
  delete Object.prototype.__zelvoProbe;
  return seen;
}

// The same raw call that a frame makes, without the page API.
function rawCall(cmd) {
  return probe('zelvo-ipc://localhost/' + cmd,
               {method: 'POST', body: '{}', headers: {'Content-Type': 'text/plain'}});
}

const FRAME_CASES = [
  ['frame-cross-origin', 'https://other.test/frame.html', null],
  ['frame-sandboxed', 'https://app.zelvo.test/frame.html', 'allow-scripts'],
  ['frame-same-origin', 'https://app.zelvo.test/frame.html', null],
];

// Loads the frame cases and waits until each has reported (it posts 'frame-done').
function runFrames() {
  return new Promise((resolve) => {
    const pending = new Set(FRAME_CASES.map(([label]) => label));
    window.addEventListener('message', (e) => {
      if (e.data && e.data.type === 'frame-done') {
        pending.delete(e.data.label);
        if (pending.size === 0) resolve();
      }
    });
    for (const [label, src, sandbox] of FRAME_CASES) {
      const frame = document.createElement('iframe');
      if (sandbox) frame.setAttribute('sandbox', sandbox);
      frame.src = src + '?label=' + encodeURIComponent(label);
      document.body.appendChild(frame);
    }
    setTimeout(resolve, 10000);
  });
}

async function runCase(params) {
  const label = params.get('label') || 'case';
  if (params.get('frames')) await runFrames();
  const results = await callAll(caseCalls(label));
  await report({
    label, href: location.href, origin: self.origin,
    firstApi: typeof FIRST_API === 'undefined' ? null : FIRST_API,
    api: typeof shellApi(), bridge: window.__ZELVO_DESKTOP__ === true,
    protoExtensible: prototypeExtensible(), raw: await rawCall('app.name'), results,
  });
  const next = params.get('next');
  if (next) location.href = next;
}
