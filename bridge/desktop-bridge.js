// Desktop bridge: answers the panel's zelvo.tts.* window messages with the shell's native
// speech commands. Runs at the start of every top-level document, before the page's scripts.
(function () {
  "use strict";

  if (window.__ZELVO_DESKTOP_BRIDGE_INSTALLED__) return;
  window.__ZELVO_DESKTOP_BRIDGE_INSTALLED__ = true;
  window.__ZELVO_DESKTOP__ = true;

  // Message senders trusted besides the document's own origin: these host names, and host names
  // with one of these endings, with any scheme and port. Written when the program is built, from
  // the program's own description of who is who.
  var TRUSTED_SENDERS = @ZELVO_BRIDGE_SENDERS@;
  var MAX_TEXT = 400;
  var nativeTtsProbed = false;
  var nativeTtsAvailable = false;

  function isTrustedOrigin(origin) {
    if (origin === window.location.origin) return true;
    var host;
    try {
      host = new URL(origin).hostname;
    } catch (e) {
      return false;
    }
    return (
      TRUSTED_SENDERS.hosts.indexOf(host) >= 0 ||
      TRUSTED_SENDERS.suffixes.some(function (suffix) {
        return host.endsWith(suffix);
      })
    );
  }

  // The shell's command call is looked up on every call, so the order in which the shell's
  // scripts and this one are installed does not matter.
  function invoke(cmd, args) {
    try {
      var shell = window.__ZELVO_SHELL__;
      var ipc = shell && shell.ipc;
      if (!ipc || typeof ipc.invoke !== "function") return null;
      return ipc.invoke(cmd, args);
    } catch (e) {
      return null;
    }
  }

  // Speak and stop are fire-and-forget: their outcome is dropped, rejections included.
  function ignoreOutcome(call) {
    if (call && typeof call.then === "function") call.then(null, function () {});
  }

  // Asks tts_available once per document. Callers that come while that first call is still
  // pending get false at once. The promise never rejects.
  function probeNativeTts() {
    if (nativeTtsProbed) return Promise.resolve(nativeTtsAvailable);
    nativeTtsProbed = true;
    var call = invoke("tts_available", {});
    if (call === null || (typeof call !== "object" && typeof call !== "function") || typeof call.then !== "function") {
      nativeTtsAvailable = false;
      return Promise.resolve(false);
    }
    return new Promise(function (resolve) {
      call.then(
        function (result) {
          nativeTtsAvailable = !!result;
          resolve(nativeTtsAvailable);
        },
        function () {
          nativeTtsAvailable = false;
          resolve(false);
        }
      );
    });
  }

  window.addEventListener("message", function (ev) {
    var data = ev.data;
    if (!data || typeof data.type !== "string" || !data.type.startsWith("zelvo.tts.")) return;
    if (!isTrustedOrigin(ev.origin)) return;

    if (data.type === "zelvo.tts.speak") {
      var text = typeof data.text === "string" ? data.text.slice(0, MAX_TEXT).trim() : "";
      if (!text) return;
      var lang = typeof data.lang === "string" ? data.lang : "fa-IR";
      var rate = typeof data.rate === "number" && data.rate > 0 && data.rate <= 2 ? data.rate : 1.0;
      probeNativeTts().then(function (available) {
        if (available) ignoreOutcome(invoke("tts_speak", { text: text, lang: lang, rate: rate }));
      });
    } else if (data.type === "zelvo.tts.stop") {
      if (nativeTtsAvailable) ignoreOutcome(invoke("tts_stop", {}));
    } else if (data.type === "zelvo.tts.ping") {
      var target = ev.source || window;
      var targetOrigin = ev.origin === "null" ? "*" : ev.origin;
      probeNativeTts().then(function (available) {
        if (!available) return;
        try {
          target.postMessage({ type: "zelvo.tts.pong" }, targetOrigin);
        } catch (e) {
          // The sender may be gone or unreachable; nothing to report.
        }
      });
    }
  });
})();
