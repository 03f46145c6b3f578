// Helpers of the speech pages (load after report.js): a ping to the desktop bridge, and a
// run of steps that posts the panel's zelvo.tts.* messages.

// After each posted message: the bridge's call and the processes it starts finish.
const GAP_MS = 400;

// Posts a ping to `target`; resolves with the pong's origin and sender, or null after ms.
function ping(target, ms) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => done(null), ms);
    function on(ev) {
      if (ev.data && ev.data.type === 'zelvo.tts.pong')
        done({origin: ev.origin, fromTarget: ev.source === target});
    }
    function done(v) { clearTimeout(timer); removeEventListener('message', on); resolve(v); }
    addEventListener('message', on);
    target.postMessage({type: 'zelvo.tts.ping'}, '*');
  });
}

// Steps: {ping: ms}, {post: message}, {invoke: [cmd, args]}, {sleep: ms}; reports the outcome of
// each step but the sleeps, in order.
async function runSteps(steps) {
  const results = [];
  for (const step of steps) {
    if (step.ping) results.push(await ping(window, step.ping));
    else if (step.invoke) results.push(await call(...step.invoke));
    else if (step.sleep) await sleep(step.sleep);
    else { window.postMessage(step.post, '*'); await sleep(GAP_MS); }
  }
  await report({label: 'done', results});
}
