"""Calls at the edges: who may call from inside frames, and bodies past the size limit."""

import json

from harness import E2ETestCase, variant
from testsite import PANEL_PATH, PANEL_URL, labelled, page


def refusal(command):
    return f"Command {command} not allowed by ACL"


class FrameUnderForeignTopTest(E2ETestCase):
    def test_product_domain_frame_needs_a_granted_top_document(self):
        frame = "https://a.b.zelvo.test/frame.html?label="
        self.server.route("/foreign.html", page("nested.html", frame=frame + "in-foreign"), host="other.test")
        self.server.route(PANEL_PATH, page("nested.html", frame=frame + "in-panel",
                                           next="https://other.test/foreign.html"))
        self.launch(variant("remote"))
        reports = self.server.wait_reports(["in-panel", "in-foreign"], timeout=30)
        inside = reports["in-panel"]["data"]["raw"]
        self.assertEqual({"ok": True, "status": 200, "body": '"Zelvo-webdesign"'}, inside)
        # The same frame, once the window's top document is a foreign page, reaches nothing.
        outside = reports["in-foreign"]["data"]["raw"]
        self.assertEqual({"ok": True, "status": 400, "body": json.dumps(refusal("app.name"))}, outside)


class SizeLimitTest(E2ETestCase):
    def test_bodies_past_the_limit_and_many_keys(self):
        self.server.route(PANEL_PATH, page("limits.html"))
        proc = self.launch(variant("remote"))
        data = self.server.wait_report(labelled("limits"), timeout=60)["data"]
        self.assertEqual({"err": "payload too large: 67108865 bytes, the limit is 67108864"}, data["bytes"])
        # {"event":"e","payload":"xxx…"}: the JSON text, 26 bytes more than the string.
        self.assertEqual({"err": "payload too large: 67108890 bytes, the limit is 67108864"}, data["text"])
        self.assertEqual({"ok": str(proc.tmpdir / "zelvo-update" / "many.deb")}, data["many"])
        self.assertTrue(proc.running())


class DecodedPiecesTest(E2ETestCase):
    INPUTS = ["YWJj", "", "YQ==", "AB==", "YW Jj", "YW\nJj", "YWJ", "A", "!!!!", "YW=j", "AAAA" * 100000,
              "A===", "AA=A", "====", "YWJ\f", "YWJ ", "YW\u00e9j"]

    def test_pieces_sent_decoded_answer_as_their_text(self):
        self.server.route(PANEL_PATH, page("both-ways.html", inputs=self.INPUTS))
        proc = self.launch(variant("remote"))
        data = self.server.wait_report(labelled("both-ways"), timeout=30)["data"]
        self.assertTrue(data["fromBase64"], "the engine has no Uint8Array.fromBase64: nothing went decoded")
        api, text = data["api"][1:], data["text"][1:]
        self.assertEqual(text, api)
        self.assertIn({"err": "bad base64"}, api)
        folder = proc.tmpdir / "zelvo-update"
        self.assertEqual((folder / "text.deb").read_bytes(), (folder / "api.deb").read_bytes())
        # Six pieces sent at once after one piece of nines: each arrived whole and once.
        self.assertTrue(all("ok" in answer for answer in data["flight"]), data["flight"])
        written = (folder / "flight.deb").read_bytes()
        runs = [written[i:i + 3000] for i in range(0, len(written), 3000)]
        self.assertEqual(bytes(3000 * [9]), runs[0])
        self.assertEqual({bytes(3000 * [k]) for k in range(6)}, set(runs[1:]))
        self.assertEqual(7, len(runs))


class NativeCallsTest(E2ETestCase):
    """Calls through the engine messages of the shell's extension: the caller is the document
    whose native function was called, with the origin the engine holds for it."""

    FRAMES = [  # label, address, sandbox attribute, expected answer
        ("same-origin", "https://app.zelvo.test/native-frame.html", None, {"ok": "Zelvo-webdesign"}),
        ("cross-origin-forged", "https://other.test/native-frame.html?mode=forge", None,
         {"err": refusal("app.name")}),
        ("sandboxed", "https://app.zelvo.test/native-frame.html", "allow-scripts", {"err": refusal("app.name")}),
        ("csp-sandboxed", "https://app.zelvo.test/csp-frame.html", None, {"err": refusal("app.name")}),
        # A function kept from a document of other.test whose frame then loaded the panel's origin.
        ("stale", "https://other.test/native-frame.html?mode=stale", None, {"err": refusal("app.name")}),
    ]

    def test_callers_are_judged_by_the_engine_origin_of_their_document(self):
        self.server.route("/blank.html", "<!doctype html><title>blank</title>")
        self.server.route("/csp-frame.html", page("native-frame.html"), host="app.zelvo.test",
                          headers={"Content-Security-Policy": "sandbox allow-scripts"})
        frames = [[label, src, sandbox] for label, src, sandbox, _ in self.FRAMES]
        self.server.route(PANEL_PATH, page("native-frames.html", frames=frames,
                                           next="https://other.test/native-top.html"))
        self.server.route("/native-top.html", page("native-top.html"), host="other.test")
        self.launch(variant("remote"))

        top = self.server.wait_report(labelled("native-top"), timeout=30)["data"]
        # The page API took the native function; both ways give the same answers and texts.
        self.assertEqual("undefined", top["native"])
        self.assertEqual(top["fetch"], top["api"])
        self.assertEqual({"ok": "Zelvo-webdesign"}, top["api"][0])
        self.assertEqual({"err": refusal("no_such_command")}, top["api"][4])

        reports = self.server.wait_reports([label for label, *_ in self.FRAMES], timeout=30)
        for label, src, sandbox, expected in self.FRAMES:
            with self.subTest(label):
                data = reports[label]["data"]
                self.assertEqual("function", data["native"])
                self.assertEqual(expected, data["answer"])
        forged = reports["cross-origin-forged"]["data"]["forged"]
        self.assertEqual("https://app.zelvo.test", forged["origin"])  # the page's own world believes it
        self.assertEqual("SecurityError", forged["the top's page API"])
        self.assertEqual("function", reports["stale"]["data"]["kept"])
        self.assertEqual("null", reports["csp-sandboxed"]["data"]["origin"])

        foreign = self.server.wait_report(labelled("foreign-top"), timeout=30)["data"]
        self.assertEqual({"origin": "https://app.zelvo.test", "native": "undefined",
                          "answer": {"err": refusal("app.name")}},
                         {k: foreign[k] for k in ("origin", "native", "answer")})
