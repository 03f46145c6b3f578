// The shell's page API run against a fake window whose fetch records the requests: what goes
// on the wire for each kind of argument, how answers become resolutions and rejections, and
// how delivered events reach listeners.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const SOURCE = readFileSync(new URL("../../src/shell/calls/page-api.js", import.meta.url), "utf8");

// A top-level document with the page API; `answer(request)` gives {status, body} for a call.
function load(answer = () => ({ status: 200, body: "null" })) {
  const requests = [];
  const window = {
    fetch(address, init) {
      const request = { address, init };
      requests.push(request);
      const { status, body } = answer(request);
      return Promise.resolve({ ok: status >= 200 && status < 300, text: () => Promise.resolve(body) });
    },
  };
  window.window = window;
  const context = vm.createContext({ window, setTimeout, ArrayBuffer, Uint8Array, JSON, String, Promise });
  vm.runInContext(SOURCE, context);
  return { shell: window.__ZELVO_SHELL__, requests, window, context };
}

test("arguments go out as JSON or as raw bytes", async () => {
  const { shell, requests } = load();
  await shell.ipc.invoke("tts_speak", { text: "سلام", rate: 1.5 });
  await shell.ipc.invoke("tts_available");
  await shell.ipc.invoke("tts_stop", 7);
  const bytes = new Uint8Array([1, 2, 3]);
  await shell.ipc.invoke("zelvo_update_chunk", bytes);
  await shell.ipc.invoke("odd name/?", {});

  assert.deepEqual(
    requests.map((r) => [r.address, r.init.method, r.init.headers["Content-Type"]]),
    [
      ["zelvo-ipc://localhost/tts_speak", "POST", "text/plain"],
      ["zelvo-ipc://localhost/tts_available", "POST", "text/plain"],
      ["zelvo-ipc://localhost/tts_stop", "POST", "text/plain"],
      ["zelvo-ipc://localhost/zelvo_update_chunk?bytes&events", "POST", "text/plain"],
      ["zelvo-ipc://localhost/odd%20name%2F%3F", "POST", "text/plain"],
    ],
  );
  assert.equal(requests[0].init.body, '{"text":"سلام","rate":1.5}');
  assert.equal(requests[1].init.body, "{}");
  assert.equal(requests[2].init.body, "7");
  assert.equal(requests[3].init.body, bytes);
});

test("half of a surrogate pair is sent as U+FFFD", { skip: !String.prototype.toWellFormed }, async () => {
  const { shell, requests } = load();
  await shell.ipc.invoke("tts_speak", { text: "ab\ud83d" });
  assert.equal(requests[0].init.body, '{"text":"ab\ufffd"}');
  await shell.ipc.invoke("tts_speak", { text: "a\ud83d\ude00" });
  assert.equal(requests[1].init.body, '{"text":"a\ud83d\ude00"}');
});

test("answers resolve, refusals reject with the shell's text", async () => {
  const { shell } = load(({ address }) =>
    address.endsWith("/app.name")
      ? { status: 200, body: '"Zelvo-webdesign"' }
      : { status: 400, body: '"Command window.close not allowed by ACL"' },
  );
  assert.equal(await shell.ipc.invoke("app.name"), "Zelvo-webdesign");
  await assert.rejects(shell.ipc.invoke("window.close"), (e) => e === "Command window.close not allowed by ACL");
  const cyclic = {};
  cyclic.self = cyclic;
  await assert.rejects(shell.ipc.invoke("tts_speak", cyclic), (e) => typeof e === "string");
  // A name that cannot travel still gives a promise, never a throw.
  for (const name of ["tts\ud800", Symbol("x")]) {
    await assert.rejects(shell.ipc.invoke(name, {}), (e) => typeof e === "string");
  }
});

test("listeners get their events until they unlisten", async () => {
  const { shell, requests } = load();
  const got = [];
  const unlisten = await shell.event.listen("zelvo://update-progress", (e) => got.push(e.payload));
  const other = await shell.event.listen("other", () => got.push("wrong"));
  const listen = JSON.parse(requests[0].init.body);
  assert.equal(listen.event, "zelvo://update-progress");

  shell.__deliver("zelvo://update-progress", [listen.id], { received: 1, total: 8, percent: 13 });
  shell.__deliver("zelvo://update-progress", [JSON.parse(requests[1].init.body).id], { x: 1 });  // wrong name for that id
  await unlisten();
  shell.__deliver("zelvo://update-progress", [listen.id], { received: 2 });
  assert.deepEqual(JSON.parse(JSON.stringify(got)), [{ received: 1, total: 8, percent: 13 }]);
  assert.equal(requests.at(-1).address, "zelvo-ipc://localhost/event.unlisten");
  void other;
});

test("a refused listen leaves no handler behind, and the global cannot be replaced", async () => {
  const { shell, window } = load(() => ({ status: 400, body: '"Command event.listen not allowed by ACL"' }));
  const got = [];
  await assert.rejects(shell.event.listen("e", (e) => got.push(e)));
  shell.__deliver("e", [1], {});
  assert.deepEqual(got, []);
  assert.equal(Reflect.set(window, "__ZELVO_SHELL__", null), false);
  assert.equal(window.__ZELVO_SHELL__, shell);
});
