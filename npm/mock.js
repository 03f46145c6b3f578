// A stand-in for the shell's page API, for a panel running in a plain browser or in its unit
// tests. It checks every call against the program's own command table (commands.js, made from
// it at build time) in the order the shell does: the caller, the size, then each argument key,
// and rejects with the same texts. Results are the shell's typical answers unless a test sets
// its own; the update commands keep a session and emit zelvo://update-progress as the shell does.
import table from './commands.js';

const fill = (pattern, values) => pattern.replace(/<([^>]+)>/g, (whole, name) => (name in values ? values[name] : whole));

// A JSON number written without fraction or exponent, as JSON.stringify writes it.
const isWholeNumber = (v) => typeof v === 'number' && Number.isInteger(v) && !/e/i.test(String(v));

// How the program's decoder names a wrong value.
function describe(v) {
  if (v === null) return 'null';
  if (typeof v === 'boolean') return `boolean ${v}`;
  if (typeof v === 'number') return isWholeNumber(v) ? `integer ${v}` : `floating-point number ${v}`;
  if (typeof v === 'string') return 'string';
  if (Array.isArray(v)) return 'array';
  return 'object';
}

const U64_MAX = 18446744073709551615n;
const I64_MAX = 9223372036854775807n;
const I64_MIN = -9223372036854775808n;

// The decoded value of `arg`, or the rejection text.
function decode(arg, body) {
  const present = body !== null && typeof body === 'object' && !Array.isArray(body) && Object.hasOwn(body, arg.key);
  const v = present ? body[arg.key] : undefined;
  const none = !present || v === null;
  const fail = (which) => ({ error: fill(arg.errors[which], { value: describe(v) }) });
  switch (arg.kind) {
    case 'text':
    case 'base64':
      if (!present) return fail('missing');
      return typeof v === 'string' ? { value: v } : fail('type');
    case 'optional-text':
      if (none) return { value: null };
      return typeof v === 'string' ? { value: v } : fail('type');
    case 'optional-number':
      if (none) return { value: null };
      return typeof v === 'number' ? { value: v } : fail('type');
    case 'optional-count':
      if (none) return { value: 0 };
      if (!isWholeNumber(v) || BigInt(v) > U64_MAX) return fail('type');
      if (v < 0) return fail('value');
      return { value: v };
    case 'integer':
      if (!present) return fail('missing');
      if (!isWholeNumber(v) || BigInt(v) < I64_MIN) return fail('type');
      if (BigInt(v) > I64_MAX) return fail('value');
      return { value: v };
    default:
      return { value: present ? v : null };
  }
}

const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);

function base64Bytes(text) {
  // The shell skips white space; atob does too, and throws for anything else outside the alphabet.
  try {
    return atob(text).length;
  } catch {
    return -1;
  }
}

export function createMockShell(options = {}) {
  const results = new Map(Object.entries(options.results ?? {}));
  const errors = new Map();
  const refuse = options.refuse ?? [];
  const calls = [];
  const listeners = new Map();  // id -> {event, handler}
  let nextId = 1;
  let session = null;
  let installedOn = null;

  const refused = (name) => refuse === true || refuse.includes(name) || !Object.hasOwn(table.commands, name);

  function deliver(event, payload) {
    let count = 0;
    for (const [id, entry] of listeners) {
      if (entry.event !== event) continue;
      count++;
      try {
        entry.handler({ event, id, payload });
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
    return count;
  }

  // The shell's typical answers, by name.
  const defaults = {
    tts_available: () => true,
    tts_speak: () => null,
    tts_stop: () => null,
    zelvo_update_begin: ({ filename, total }) => {
      session = { path: `/tmp/zelvo-update/${filename}`, total, received: 0 };
      return session.path;
    },
    zelvo_update_chunk: ({ data }) => {
      if (!session) throw table.texts.noDownload;
      const bytes = base64Bytes(data);
      if (bytes < 0) throw table.texts.badBase64;
      session.received += bytes;
      const { received, total } = session;
      const percent = total === 0 ? -1 : Math.min(100, Math.round((received / total) * 100));
      deliver('zelvo://update-progress', { received, total, percent });
      return received;
    },
    zelvo_update_install: () => {
      if (!session) throw table.texts.noDownload;
      if (session.received === 0) throw table.texts.incompleteDownload;
      if (session.total !== 0 && session.total !== session.received) throw table.texts.sizeMismatch;
      return session.path;
    },
    'app.package_kind': () => table.packageKinds[0],
    'event.listen': () => null,
    'event.unlisten': ({ id }) => {
      listeners.delete(id);
      return null;
    },
    'event.emit': ({ event, payload }) => {
      deliver(event, payload);
      return null;
    },
    'window.is_maximized': () => true,
    'window.inner_size': () => ({ width: 1280, height: 800 }),
    'window.toggle_maximize': () => null,
  };
  for (const [name, value] of Object.entries(table.identity)) defaults[name] = () => value;

  async function answer(name, body, bytes) {
    if (refused(name)) throw fill(table.texts.notAllowed, { name });
    const row = table.commands[name];
    const decoded = {};
    for (const arg of row.args) {
      if (bytes) throw arg.errors.bytes;
      const got = decode(arg, body);
      if ('error' in got) throw got.error;
      decoded[arg.key] = got.value;
    }
    if (errors.has(name)) throw errors.get(name);
    const result = results.has(name) ? results.get(name) : defaults[name];
    const value = typeof result === 'function' ? await result(decoded, mock) : result;
    // The answer travels as JSON, as the shell's does.
    return value === undefined ? null : JSON.parse(JSON.stringify(value));
  }

  function invoke(cmd, args) {
    const name = String(cmd);
    let body = null;
    let size;
    const bytes = isBytes(args);
    if (bytes) {
      size = args.byteLength;
    } else {
      let text;
      try {
        text = JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        return Promise.reject(String(e));
      }
      if (text === undefined) text = 'null';
      // The limit counts the bytes of the JSON text in UTF-8.
      size = text.length * 3 <= table.maxPayloadBytes ? text.length : new TextEncoder().encode(text).length;
      body = JSON.parse(text);
    }
    const call = { cmd: name, args };
    calls.push(call);
    if (!refused(name) && size > table.maxPayloadBytes) {
      return Promise.reject(fill(table.texts.payloadTooLarge, { n: String(size) }));
    }
    return answer(name, body, bytes).then(
      (value) => {
        call.result = value;
        return value;
      },
      (error) => {
        call.error = error;
        throw error;
      });
  }

  function unlisten(event, id) {
    return invoke('event.unlisten', { event, id });
  }

  function listen(event, handler) {
    const id = nextId++;
    listeners.set(id, { event, handler });
    return invoke('event.listen', { event, id }).then(
      () => () => unlisten(event, id),
      (error) => {
        listeners.delete(id);
        throw error;
      });
  }

  function emit(event, payload) {
    return invoke('event.emit', { event, payload: payload === undefined ? null : payload });
  }

  const api = Object.freeze({
    ipc: Object.freeze({ invoke }),
    event: Object.freeze({ listen, unlisten, emit }),
  });

  const mock = {
    ipc: api.ipc,
    event: api.event,
    shell: api,
    calls,
    setResult(cmd, result) {
      errors.delete(cmd);
      results.set(cmd, result);
    },
    setError(cmd, text) {
      errors.set(cmd, text);
    },
    emit: deliver,
    listenerCount(event) {
      let count = 0;
      for (const entry of listeners.values()) if (entry.event === event) count++;
      return count;
    },
    install(target = globalThis) {
      Object.defineProperty(target, '__ZELVO_SHELL__', { value: api, configurable: true });
      Object.defineProperty(target, '__ZELVO_DESKTOP__', { value: true, configurable: true });
      installedOn = target;
      return api;
    },
    uninstall() {
      if (!installedOn) return;
      delete installedOn.__ZELVO_SHELL__;
      delete installedOn.__ZELVO_DESKTOP__;
      installedOn = null;
    },
  };
  if (options.install) mock.install(options.install === true ? globalThis : options.install);
  return mock;
}
