"""The harness itself, proven on the bare program (bench/bare-webview).

It also pins what the engine tells a custom URI scheme handler about the caller:
the program's permission check relies on the Origin header that WebKit attaches
to a fetch to a secure, CORS-enabled scheme being the calling frame's own origin.
If an engine update changes one of these rows, the check has to be rethought.
"""

import unittest

from harness import E2ETestCase, bare_webview, wait_until
from testsite import PAGES_DIR, labelled, page

# label -> Origin that the floor:// handler must receive from that document.
# frames.html holds the frame rows; the last two rows are top-level pages of their own.
ORIGIN_CASES = {
    "top": "https://app.zelvo.test",
    "cross-origin": "https://other.test",            # child frame of another site
    "other-port": "https://app.zelvo.test:8443",     # same host, non-default port
    "sandboxed": "null",                             # sandbox="allow-scripts": opaque origin
    "srcdoc": "https://app.zelvo.test",              # about:srcdoc takes its parent's origin
    "plain-http": "http://app.zelvo.test",           # a non-secure page still reaches the scheme
    "zelvo": "zelvo://localhost",                    # page under a secure custom scheme
}


class EngineOriginTest(E2ETestCase):
    def test_scheme_handler_receives_the_calling_frames_origin(self):
        bare = bare_webview()
        self.launch(bare, "https://app.zelvo.test/frames.html")
        self.launch(bare, "http://app.zelvo.test/probe.html?label=plain-http")
        self.launch(bare, "zelvo://localhost/probe.html?label=zelvo", PAGES_DIR)

        reports = self.server.wait_reports(ORIGIN_CASES, timeout=30)

        for label, origin in ORIGIN_CASES.items():
            with self.subTest(label):
                report = reports[label]
                data = report["data"]
                # The page's own view and the header on its report to us agree...
                self.assertEqual(origin, data["origin"])
                self.assertEqual(origin, report["origin"])
                # ...and so does what the engine put on the request to the scheme.
                for method in ("floor", "floorGet"):
                    self.assertEqual({"ok": True, "status": 200, "body": f'"{origin}"'},
                                     data[method], method)


class WindowTest(E2ETestCase):
    def test_title_maximize_and_close(self):
        self.server.route("/titled.html", page("bare-title.html"))
        proc = self.launch(bare_webview(), "https://a.b.zelvo.test/titled.html")

        report = self.server.wait_report(labelled("titled"))
        self.assertEqual("https://a.b.zelvo.test", report["origin"])  # a route answers every host
        wait_until(lambda: proc.title() == "طراحیِ وب")
        self.assertTrue(proc.maximized(), proc.wm_state())

        proc.set_maximized(False)
        geo = wait_until(lambda: (g := proc.geometry())["width"] == 1280 and g)
        self.assertEqual((1280, 800), (geo["width"], geo["height"]))
        proc.set_maximized(True)

        proc.close()
        self.assertEqual(0, proc.wait(10), proc.stderr)


if __name__ == "__main__":
    unittest.main()
