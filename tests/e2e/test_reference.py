"""The reference's quoted calls (docs/page-api.examples.json), run against the program."""

import json

from harness import REPO_DIR, E2ETestCase, variant, wait_until
from testsite import PANEL_PATH, labelled, page

EXAMPLES = json.loads((REPO_DIR / "docs" / "page-api.examples.json").read_text())["examples"]


def json_type(value):
    return type(value).__name__


class ReferenceExamplesTest(E2ETestCase):
    def test_every_quoted_call_gets_the_quoted_answer(self):
        self.server.route(PANEL_PATH, page("examples.html", calls=[e["call"] for e in EXAMPLES]))
        proc = self.launch(variant("remote"), env={"LANGUAGE": "en"})
        answers = self.server.wait_report(labelled("examples"), timeout=60)["data"]["answers"]
        self.assertEqual(len(EXAMPLES), len(answers))
        tmpdir = str(proc.tmpdir)
        wrong = []
        for example, answer in zip(EXAMPLES, answers):
            if "rejects" in example:
                expected = {"err": example["rejects"]}
            else:
                value = example["resolves"]
                expected = {"ok": value.replace("$TMPDIR", tmpdir) if isinstance(value, str) else value}
            if example.get("type") and "ok" in answer and json_type(answer["ok"]) == json_type(expected["ok"]):
                continue
            if answer != expected:
                wrong.append((example["call"], expected, answer))
        self.assertEqual([], wrong)
        # The last examples install an update: the shell ends by itself, with status 0.
        self.assertTrue(wait_until(lambda: not proc.running(), timeout=10))
        self.assertEqual(0, proc.wait())
