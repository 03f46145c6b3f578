// Helpers of the update pages (load after report.js): the listener keeps every progress
// payload; runSteps() makes calls and reports every answer and every event.
const shell = window.__ZELVO_SHELL__;
const events = [];
const listening = shell.event.listen('zelvo://update-progress', (e) => events.push(e.payload));

// Events travel apart from the answers: wait (a while) until `count` have arrived.
async function settle(count) {
  for (let i = 0; i < 100 && events.length < count; i++) await sleep(50);
  await sleep(200);  // and a moment longer, so that a stray extra event shows too
}

function b64(bytes, wrap) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000)
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  const text = btoa(s);
  return wrap ? text.replace(/.{1,76}/g, '$&\r\n') : text;  // MIME-style lines
}

// Steps are [cmd, args] pairs; reports every answer and every event. Events are settled
// before an install, so that the report follows an install's answer at once.
async function runSteps(steps) {
  await listening;
  const results = [];
  let accepted = 0;
  for (const [cmd, args] of steps) {
    if (cmd === 'zelvo_update_install') await settle(accepted);
    const result = await call(cmd, args);
    if (cmd === 'zelvo_update_chunk' && 'ok' in result) accepted++;
    results.push(result);
  }
  if (steps[steps.length - 1][0] !== 'zelvo_update_install') await settle(accepted);
  await report({label: 'done', results, events});
}
