// The shell's page API, installed at the start of every top-level document:
//   window.__ZELVO_SHELL__.ipc.invoke(cmd, args)      -> Promise of the command's result
//   window.__ZELVO_SHELL__.event.listen(name, handler) -> Promise of an unlisten function
//   window.__ZELVO_SHELL__.event.unlisten(name, id)
//   window.__ZELVO_SHELL__.event.emit(name, payload)
// Small calls travel as engine messages through the native function that the program's
// web-process extension puts on every document's global object before its scripts run; bulk
// bodies travel as fetch requests to the zelvo-ipc scheme. Either way the shell judges the
// caller by the origin that the engine itself reads for the calling document, so nothing here
// is trusted by the native side.
(function () {
  'use strict';
  if (window.__ZELVO_SHELL__) return;

  const fetchCall = window.fetch.bind(window);
  const nativeCall = typeof window.__ZELVO_CALL__ === 'function' ? window.__ZELVO_CALL__ : null;
  delete window.__ZELVO_CALL__;
  // Bodies up to this many characters (or bytes) go as messages; larger ones, where the command
  // scheme's streamed body is faster (measured: a message takes 0.9x a fetch's time at 64 KiB of
  // JSON, 1.2x at 256 KiB), and update pieces go as fetch requests.
  const messageLimit = 64 << 10;
  // While a fetch call of this document is open, later calls go as fetch requests too, so that
  // calls reach the shell in the order they were made.
  let fetchesOpen = 0;
  const handlers = new Map();  // listener id -> { event, handler }
  let nextId = 1;

  // Text travels as UTF-8, which has no room for half of a surrogate pair (a cut string can end
  // in one): such halves become U+FFFD, as any lossy UTF-16 to UTF-8 conversion does.
  const wellFormed = typeof String.prototype.toWellFormed === 'function'
    ? function (key, value) {
      return typeof value === 'string' && !value.isWellFormed() ? value.toWellFormed() : value;
    }
    : undefined;

  // An update piece, {data: "<base64>"}, is decoded here by the engine's own decoder and sent
  // as bytes marked as the decoded `data`: the text transport costs far more than the bytes.
  // Only text that a strict rule accepts goes this way, text that the native decoder reads
  // exactly the same; anything else goes as JSON and gets the native side's own answer.
  // Pieces decode into one kept buffer while no call that sent it is in flight: writing into
  // memory already in place takes about half the time of a fresh array per piece. A call made
  // while the buffer is out gets an array of its own, so pieces in flight never share bytes.
  const decodesInPlace = typeof Uint8Array.prototype.setFromBase64 === 'function';
  const keptBytes = 16 << 20;
  let spare = null;

  function decodedData(cmd, args) {
    if (!decodesInPlace || cmd !== 'zelvo_update_chunk' || args === null || typeof args !== 'object' ||
        Object.getPrototypeOf(args) !== Object.prototype) return undefined;
    const keys = Object.keys(args);
    const data = args.data;
    if (keys.length !== 1 || keys[0] !== 'data' || typeof data !== 'string' || data.length % 4 !== 0) return undefined;
    // Only text of nothing but digits and final padding goes decoded: the decoder's own result
    // and the output length tell it; a regular expression over the whole piece would cost
    // more than the decoding itself.
    const padding = data.endsWith('==') ? 2 : data.endsWith('=') ? 1 : 0;
    const size = data.length / 4 * 3 - padding;
    let buffer = spare;
    spare = null;
    if (!buffer || buffer.length < size) buffer = new Uint8Array(size);
    const release = function () {
      if (buffer.length <= keptBytes && (!spare || spare.length < buffer.length)) spare = buffer;
    };
    const view = buffer.subarray(0, size);
    let result;
    try {
      result = view.setFromBase64(data);
    } catch (e) {
      release();
      return undefined;  // a byte outside the alphabet, or '=' before the end
    }
    // The decoder skips white space; then fewer bytes come out than the text's length promises.
    if (result.read !== data.length || result.written !== size) {
      release();
      return undefined;
    }
    return { body: view, release: release };
  }

  function invoke(cmd, args) {
    let body;
    let address;
    try {
      address = 'zelvo-ipc://localhost/' + encodeURIComponent(String(cmd));
    } catch (e) {
      return Promise.reject(String(e));  // a Symbol, or a name with half a surrogate pair
    }
    const decoded = decodedData(cmd, args);
    let query = '';
    if (decoded !== undefined) {
      body = decoded.body;
      query = 'data';
    } else if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      body = args;
      query = 'bytes';
    } else {
      try {
        const value = args === undefined ? {} : args;
        body = JSON.stringify(value);
        // JSON.stringify writes a lone surrogate as a lower-case \udxxx escape; only then is
        // the slower pass with the replacer needed.
        if (wellFormed && body !== undefined && body.indexOf('\\ud') !== -1) body = JSON.stringify(value, wellFormed);
      } catch (e) {
        return Promise.reject(String(e));
      }
      if (body === undefined) body = 'null';
    }
    const name = String(cmd);
    const size = typeof body === 'string' ? body.length : body.byteLength;
    if (nativeCall && decoded === undefined && fetchesOpen === 0 && size <= messageLimit &&
        name.indexOf('\0') === -1) {
      return new Promise(function (resolve, reject) {
        nativeCall(name, body, function (ok, text) {
          let value;
          try {
            value = JSON.parse(text);
          } catch (e) {
            value = text;
          }
          if (ok) resolve(value);
          else reject(value);
        });
      });
    }
    // An update piece's progress event comes back with the piece's answer, and is delivered
    // here before the call resolves: one script run fewer for the shell per piece.
    const eventsWithAnswer = name === 'zelvo_update_chunk';
    if (eventsWithAnswer) query = query ? query + '&events' : 'events';
    if (query) address += '?' + query;
    fetchesOpen++;
    const closed = function () { fetchesOpen--; };
    const sent = fetchCall(address, {
      method: 'POST',
      body: body,
      headers: { 'Content-Type': 'text/plain' },
      cache: 'no-store',
    });
    // Settled, the call's body has been read whole (or never will be): its buffer is free.
    if (decoded !== undefined) sent.then(decoded.release, decoded.release);
    sent.then(closed, closed);
    return sent.then(function (response) {
      return response.text().then(function (text) {
        let value;
        try {
          value = JSON.parse(text);
        } catch (e) {
          value = text;
        }
        if (!response.ok) throw value;
        if (eventsWithAnswer && value !== null && typeof value === 'object' && Array.isArray(value.events) &&
            'value' in value) {
          for (const event of value.events) deliver(event[0], event[1], event[2]);
          return value.value;
        }
        return value;
      });
    });
  }

  function unlisten(event, id) {
    handlers.delete(id);
    return invoke('event.unlisten', { event: event, id: id });
  }

  function listen(event, handler) {
    const id = nextId++;
    // Registered before the call so that an event emitted right after the native side admits
    // the listener is not lost.
    handlers.set(id, { event: event, handler: handler });
    return invoke('event.listen', { event: event, id: id }).then(
      function () {
        return function () { return unlisten(event, id); };
      },
      function (error) {
        handlers.delete(id);
        throw error;
      });
  }

  function emit(event, payload) {
    return invoke('event.emit', { event: event, payload: payload === undefined ? null : payload });
  }

  // Called by the shell with the ids of this document's listeners for the event.
  function deliver(event, ids, payload) {
    for (const id of ids) {
      const entry = handlers.get(id);
      if (!entry || entry.event !== event) continue;
      try {
        entry.handler({ event: event, id: id, payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    }
  }

  const api = {
    ipc: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: listen, unlisten: unlisten, emit: emit }),
  };
  Object.defineProperty(api, '__deliver', { value: deliver });
  Object.defineProperty(window, '__ZELVO_SHELL__', { value: Object.freeze(api), enumerable: false });
})();
