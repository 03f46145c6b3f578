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
