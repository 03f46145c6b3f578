// The desktop bridge run against a small fake window: message filter, sender test, argument
// shaping, the once-per-document probe and the pong.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const DOMAIN = process.env.ZELVO_PRODUCT_DOMAIN || "zelvo.example";
const BRIDGE = process.env.ZELVO_BRIDGE
  ? readFileSync(process.env.ZELVO_BRIDGE, "utf8")
  : readFileSync(new URL("../../bridge/desktop-bridge.js", import.meta.url), "utf8").replaceAll(
      "@ZELVO_PRODUCT_DOMAIN@",
      DOMAIN,
    );

const OWN = `https://app.${DOMAIN}`;

// Lets every pending promise reaction run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

// Values made inside the script's realm are compared by their JSON form.
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

// A document with the bridge installed. `answer(cmd, args)` is what the shell's command call
// returns; by default tts_available resolves true and every other command null.
function load({ origin = OWN, answer, shell } = {}) {
  const listeners = [];
  const posted = [];
  const calls = [];
  const reads = { origin: 0 };
  const respond = answer || ((cmd) => Promise.resolve(cmd === "tts_available" ? true : null));
  const window = {
    location: {
      get origin() {
        reads.origin++;
        return origin;
      },
    },
    addEventListener(type, fn) {
      if (type === "message") listeners.push(fn);
    },
    postMessage(data, targetOrigin) {
      posted.push({ to: "window", data: plain(data), targetOrigin });
    },
  };
  window.__ZELVO_SHELL__ =
    shell !== undefined
      ? shell
      : {
          ipc: {
            invoke(cmd, args) {
              calls.push([cmd, plain(args)]);
              return respond(cmd, args);
            },
          },
        };
  const context = vm.createContext({ window, URL });
  const run = () => vm.runInContext(BRIDGE, context);
  run();
  const post = (data, eventOrigin = origin, source) => {
    for (const fn of listeners) fn({ data, origin: eventOrigin, source });
  };
  return { window, listeners, posted, calls, reads, post, run };
}

test("install sets both globals, adds one listener and calls nothing; a second run does nothing", () => {
  const doc = load();
  assert.equal(doc.window.__ZELVO_DESKTOP_BRIDGE_INSTALLED__, true);
  assert.equal(doc.window.__ZELVO_DESKTOP__, true);
  doc.run();
  assert.equal(doc.listeners.length, 1);
  assert.deepEqual(doc.calls, []);
});

test("messages outside the protocol are dropped before the sender is looked at", async () => {
  for (const data of [null, undefined, 0, "zelvo.tts.ping", { type: 5 }, { type: "other.tts.ping" }, { type: "zelvo.ttsping" }]) {
    const doc = load();
    let originReads = 0;
    for (const fn of doc.listeners) {
      fn({
        data,
        get origin() {
          originReads++;
          return OWN;
        },
      });
    }
    await settle();
    assert.equal(originReads + doc.reads.origin, 0, `data ${JSON.stringify(data)}`);
    assert.deepEqual(doc.calls, []);
  }
});

test("protocol types other than speak, stop and ping are ignored, the bridge's own pong included", async () => {
  const doc = load();
  doc.post({ type: "zelvo.tts.pong" });
  doc.post({ type: "zelvo.tts.Ping" });
  await settle();
  assert.deepEqual(doc.calls, []);
  assert.deepEqual(doc.posted, []);
});

test("sender test: own origin, product domain and sub-domains, localhost, 127.0.0.1", async () => {
  const cases = [
    // [document origin, event origin, trusted]
    ["http://own.test:8080", "http://own.test:8080", true],
    ["null", "null", true],
    [OWN, `https://${DOMAIN}`, true],
    [OWN, `http://${DOMAIN}:9000`, true],
    [OWN, `https://a.b.c.${DOMAIN}`, true],
    [OWN, "http://localhost:5173", true],
    [OWN, "https://127.0.0.1", true],
    [OWN, `https://evil${DOMAIN}`, false],
    [OWN, `https://${DOMAIN}.evil.test`, false],
    [OWN, "https://localhost.evil.test", false],
    [OWN, "https://127.0.0.2", false],
    [OWN, "null", false],
    [OWN, "not a url", false],
    [OWN, "", false],
  ];
  for (const [docOrigin, eventOrigin, trusted] of cases) {
    const doc = load({ origin: docOrigin });
    doc.post({ type: "zelvo.tts.ping" }, eventOrigin);
    await settle();
    assert.equal(doc.calls.length, trusted ? 1 : 0, `${eventOrigin} in ${docOrigin}`);
    assert.equal(doc.posted.length, trusted ? 1 : 0, `${eventOrigin} in ${docOrigin}`);
  }
});

test("speak passes text, lang and rate shaped as the panel expects", async () => {
  const astral = "\u{1F600}";
  const cases = [
    // [message fields, expected tts_speak arguments]
    [{ text: "salam" }, { text: "salam", lang: "fa-IR", rate: 1 }],
    [{ text: "  hi \n", lang: "en-US", rate: 1.5 }, { text: "hi", lang: "en-US", rate: 1.5 }],
    [{ text: "hi", lang: "" }, { text: "hi", lang: "", rate: 1 }],
    [{ text: "hi", lang: 5 }, { text: "hi", lang: "fa-IR", rate: 1 }],
    [{ text: "hi", rate: 2 }, { text: "hi", lang: "fa-IR", rate: 2 }],
    [{ text: "hi", rate: 0.0001 }, { text: "hi", lang: "fa-IR", rate: 0.0001 }],
    ...[0, -1, 2.5, NaN, Infinity, "1.5", null].map((rate) => [{ text: "hi", rate }, { text: "hi", lang: "fa-IR", rate: 1 }]),
    // The cut counts UTF-16 units and comes before the trim.
    [{ text: "x".repeat(401) }, { text: "x".repeat(400), lang: "fa-IR", rate: 1 }],
    [{ text: " ".repeat(5) + "x".repeat(400) }, { text: "x".repeat(395), lang: "fa-IR", rate: 1 }],
    // ...and can fall between the two halves of a surrogate pair.
    [{ text: "a".repeat(399) + astral }, { text: "a".repeat(399) + "\uD83D", lang: "fa-IR", rate: 1 }],
  ];
  for (const [fields, expected] of cases) {
    const doc = load();
    doc.post({ type: "zelvo.tts.speak", ...fields });
    await settle();
    assert.deepEqual(doc.calls, [["tts_available", {}], ["tts_speak", expected]], JSON.stringify(fields));
  }
});

test("a speak without usable text calls nothing and does not start the probe", async () => {
  const doc = load();
  for (const text of [undefined, 42, "", " \t\n\u00a0\u3000"]) doc.post({ type: "zelvo.tts.speak", text });
  await settle();
  assert.deepEqual(doc.calls, []);
  // The probe is still to come.
  doc.post({ type: "zelvo.tts.ping" });
  await settle();
  assert.deepEqual(doc.calls, [["tts_available", {}]]);
});

test("tts_available is asked once per document; later pings and speaks use the answer", async () => {
  const doc = load();
  doc.post({ type: "zelvo.tts.ping" });
  await settle();
  doc.post({ type: "zelvo.tts.ping" });
  doc.post({ type: "zelvo.tts.speak", text: "hi" });
  await settle();
  assert.deepEqual(
    doc.calls.map(([cmd]) => cmd),
    ["tts_available", "tts_speak"],
  );
  assert.equal(doc.posted.length, 2);

  const no = load({ answer: () => Promise.resolve(false) });
  no.post({ type: "zelvo.tts.ping" });
  await settle();
  no.post({ type: "zelvo.tts.ping" });
  no.post({ type: "zelvo.tts.speak", text: "hi" });
  no.post({ type: "zelvo.tts.stop" });
  await settle();
  assert.deepEqual(no.calls, [["tts_available", {}]]);
  assert.deepEqual(no.posted, []);
});

test("while the probe is pending, a second ping, a speak and a stop are dropped", async () => {
  const pending = deferred();
  const doc = load({ answer: (cmd) => (cmd === "tts_available" ? pending.promise : Promise.resolve(null)) });
  doc.post({ type: "zelvo.tts.ping" });
  doc.post({ type: "zelvo.tts.ping" });
  doc.post({ type: "zelvo.tts.speak", text: "hi" });
  doc.post({ type: "zelvo.tts.stop" });
  await settle();
  assert.deepEqual(doc.posted, []);
  pending.resolve(true);
  await settle();
  assert.equal(doc.posted.length, 1);
  assert.deepEqual(doc.calls, [["tts_available", {}]]);
});

test("stop calls tts_stop only after a probe answered true", async () => {
  const doc = load();
  doc.post({ type: "zelvo.tts.stop" });
  await settle();
  assert.deepEqual(doc.calls, []);
  doc.post({ type: "zelvo.tts.ping" });
  await settle();
  doc.post({ type: "zelvo.tts.stop" });
  await settle();
  assert.deepEqual(doc.calls, [["tts_available", {}], ["tts_stop", {}]]);
});

test("a missing, throwing or rejecting command call means no native speech for the document", async () => {
  const throwing = {
    ipc: {
      invoke() {
        throw new Error("gone");
      },
    },
  };
  const shells = [null, {}, { ipc: null }, { ipc: {} }, { ipc: { invoke: 1 } }, throwing, { ipc: { invoke: () => 7 } }];
  for (const shell of shells) {
    const doc = load({ shell });
    doc.post({ type: "zelvo.tts.ping" });
    await settle();
    // The command call turning up later does not bring a second probe.
    const calls = [];
    doc.window.__ZELVO_SHELL__ = { ipc: { invoke: (cmd) => (calls.push(cmd), Promise.resolve(true)) } };
    doc.post({ type: "zelvo.tts.ping" });
    doc.post({ type: "zelvo.tts.speak", text: "hi" });
    doc.post({ type: "zelvo.tts.stop" });
    await settle();
    assert.deepEqual(calls, [], `shell ${JSON.stringify(shell)}`);
    assert.deepEqual(doc.posted, []);
  }

  const rejected = load({ answer: () => Promise.reject("Command tts_available not allowed by ACL") });
  rejected.post({ type: "zelvo.tts.ping" });
  await settle();
  rejected.post({ type: "zelvo.tts.stop" });
  await settle();
  assert.deepEqual(rejected.posted, []);
  assert.deepEqual(rejected.calls, [["tts_available", {}]]);
});

test("the probe counts its answer by truthiness, also from a thenable that is a function", async () => {
  const thenableFunction = (value) => Object.assign(() => {}, { then: (ok) => ok(value) });
  const cases = [
    [Promise.resolve(1), true],
    [Promise.resolve("yes"), true],
    [Promise.resolve(0), false],
    [Promise.resolve(""), false],
    [Promise.resolve(null), false],
    [thenableFunction(true), true],
  ];
  for (const [answer, pong] of cases) {
    const doc = load({ answer: (cmd) => (cmd === "tts_available" ? answer : Promise.resolve(null)) });
    doc.post({ type: "zelvo.tts.ping" });
    await settle();
    assert.equal(doc.posted.length, pong ? 1 : 0, `answer ${String(answer)}`);
  }
});

test("a failing speak or stop is dropped without an unhandled rejection", async () => {
  const unhandled = [];
  const trap = (reason) => unhandled.push(reason);
  process.on("unhandledRejection", trap);
  try {
    const doc = load({
      answer: (cmd) => (cmd === "tts_available" ? Promise.resolve(true) : Promise.reject(new Error(`${cmd} failed`))),
    });
    doc.post({ type: "zelvo.tts.ping" });
    await settle();
    doc.post({ type: "zelvo.tts.speak", text: "hi" });
    doc.post({ type: "zelvo.tts.stop" });
    await settle();
    await settle();
    assert.deepEqual(doc.calls.map(([cmd]) => cmd).sort(), ["tts_available", "tts_speak", "tts_stop"]);
    assert.deepEqual(unhandled, []);
  } finally {
    process.off("unhandledRejection", trap);
  }
});

test("the command call is looked up when it is used, not at install", async () => {
  const doc = load({ shell: null });
  const calls = [];
  doc.window.__ZELVO_SHELL__ = { ipc: { invoke: (cmd) => (calls.push(cmd), Promise.resolve(true)) } };
  doc.post({ type: "zelvo.tts.ping" });
  await settle();
  assert.deepEqual(calls, ["tts_available"]);
  assert.equal(doc.posted.length, 1);
});

test("the pong goes to the sender with its origin, to window without a source, \"*\" for an opaque origin", async () => {
  const child = [];
  const source = { postMessage: (data, targetOrigin) => child.push({ data: plain(data), targetOrigin }) };
  const fromChild = load();
  fromChild.post({ type: "zelvo.tts.ping" }, `https://kids.${DOMAIN}:8443`, source);
  await settle();
  assert.deepEqual(child, [{ data: { type: "zelvo.tts.pong" }, targetOrigin: `https://kids.${DOMAIN}:8443` }]);
  assert.deepEqual(fromChild.posted, []);

  const own = load();
  own.post({ type: "zelvo.tts.ping" });
  await settle();
  assert.deepEqual(own.posted, [{ to: "window", data: { type: "zelvo.tts.pong" }, targetOrigin: OWN }]);

  const opaque = load({ origin: "null" });
  opaque.post({ type: "zelvo.tts.ping" }, "null");
  await settle();
  assert.equal(opaque.posted[0].targetOrigin, "*");

  // A post that throws is swallowed.
  const broken = load();
  const thrower = {
    postMessage() {
      throw new Error("detached");
    },
  };
  broken.post({ type: "zelvo.tts.ping" }, OWN, thrower);
  await settle();
  assert.equal(broken.calls.length, 1);
});

// The declarations that pages are type-checked against name the same window messages as the
// bridge, and the bridge calls only commands that they declare.
test("the page API declarations name the bridge's messages and commands", () => {
  const source = readFileSync(new URL("../../bridge/desktop-bridge.js", import.meta.url), "utf8");
  const declarations = readFileSync(new URL("../../docs/page-api.d.ts", import.meta.url), "utf8");
  const names = (text, pattern) => [...new Set([...text.matchAll(pattern)].map((m) => m[1]))].sort();
  const messages = /["'](zelvo\.tts\.[a-z]+)["']/g;
  assert.deepEqual(names(declarations, messages), names(source, messages));
  const called = names(source, /invoke\("([a-z_]+)"/g);
  assert.ok(called.length > 0);
  const declared = names(declarations, /^  '([^']+)': \{$/gm);  // the keys of Commands
  for (const cmd of called) assert.ok(declared.includes(cmd), cmd);
});
