// Shared by the end-to-end pages: report(data) hands data to the harness
// (TestServer.wait_report), probe() turns a fetch's outcome into plain data, call() makes
// a call through the page API.
const REPORT_URL = 'https://app.zelvo.test/report';  // testsite.REPORT_URL

function report(data) {
  // text/plain keeps this a simple request: no preflight, any origin (also "null").
  return fetch(REPORT_URL, {method: 'POST', headers: {'Content-Type': 'text/plain'},
                            body: JSON.stringify(data)});
}

async function probe(url, init) {
  try {
    const response = await fetch(url, init);
    return {ok: true, status: response.status, body: await response.text()};
  } catch (e) {
    return {ok: false, error: String(e)};
  }
}

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// The answer to a call through the page API, as {ok: value} or {err: text}.
async function call(cmd, args) {
  try {
    return {ok: await window.__ZELVO_SHELL__.ipc.invoke(cmd, args)};
  } catch (e) {
    return {err: String(e)};
  }
}

// Calls the bare program's floor:// echo (a POST, then a plain GET); it answers
// the Origin header that reached it.
async function probeFloor(label) {
  const floor = await probe('floor://localhost/echo',
      {method: 'POST', body: '{}', headers: {'Content-Type': 'text/plain'}});
  const floorGet = await probe('floor://localhost/echo');
  await report({label, href: location.href, origin: self.origin,
                secureContext: self.isSecureContext, floor, floorGet});
}

window.addEventListener('error', (e) => report({label: 'page-error', href: location.href,
                                                  error: String(e.message)}));
