"""OpenAI's API on 127.0.0.1 for the assistant's targeted search (the program reaches it
through LUMIVANE_DEV_OPENAI_URL): its decisions endpoint in the question-list dialect and
its Responses endpoint. The decisions answer by question name: the router sends a search
through the scan down the explore route, a CT gets the abdomen window, and the triage
looks at the thumbnails themselves (each must be a labelled JPEG, at most 64 of them) and
picks the brightest. A review reads the captured PNG and finds the lesion where the
picture holds its white disc, with an arrow on it; the answer streams the chat tests'
search answer. A goal that starts with "hold" gets its first search answer only once the
test calls release() (or after HOLD_LIMIT seconds, so that a broken act still ends).
"""

import base64
import io
import json
import os
import re
import threading

import numpy as np
from PIL import Image

from loopback_server import LoopbackServer, QuietHandler

STREAMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "assistant", "streams")
HOLD_LIMIT = 120.0
LABEL = re.compile(r"^Image (\d+) of (\d+):$")


def grey(data_url, prefix):
    assert data_url.startswith(prefix), data_url[:40]
    picture = Image.open(io.BytesIO(base64.b64decode(data_url[len(prefix):], validate=True)))
    return np.asarray(picture.convert("L"), dtype=np.float64)


def choice(name, options, chosen, p):
    rest = (1 - p) / (len(options) - 1) if len(options) > 1 else 0
    probabilities = [{"value": o, "probability": p if o == chosen else rest} for o in options]
    if len(options) == 1:
        probabilities[0]["probability"] = 1
    return {"name": name, "type": "choice", "value": chosen, "confidence": p, "probabilities": probabilities}


class ScriptedSearch(LoopbackServer):
    def __init__(self):
        self.decisions = []  # (question names, state, labels) per request
        self.responses = []  # request bodies
        self.lock = threading.Lock()
        self.released = threading.Event()
        server = self

        class Handler(QuietHandler):
            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))))
                if self.path == "/v1/decisions":
                    reply = json.dumps(server.decide(body)).encode()
                    self.send_response(200)
                    self.send_header("Content-Type", "application/json")
                elif self.path == "/v1/responses":
                    with server.lock:
                        server.responses.append(body)
                    if body.get("stream"):
                        with open(os.path.join(STREAMS, "responses_search_answer.sse"), "rb") as f:
                            reply = f.read()
                        self.send_response(200)
                        self.send_header("Content-Type", "text/event-stream")
                    else:
                        reply = json.dumps(server.review(body)).encode()
                        self.send_response(200)
                        self.send_header("Content-Type", "application/json")
                else:
                    self.send_error(404)
                    return
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

        super().__init__(Handler, "/v1")

    def release(self):
        """Lets the held search answer go."""
        self.released.set()

    def decide(self, body):
        questions = body["questions"]
        content = body["input"]
        labels, images = [], []
        if isinstance(content, str):
            state = json.loads(content)
        else:
            parts = content[0]["content"]
            state = json.loads(parts[0]["text"])
            for label, image in zip(parts[1::2], parts[2::2]):
                labels.append(label["text"])
                images.append(image["image_url"])
        names = [q["name"] for q in questions]
        with self.lock:
            self.decisions.append({"questions": names, "state": state, "labels": labels})
        goal = state.get("goal", state.get("message", ""))
        if "goal" in state and goal.startswith("hold") and len([d for d in self.decisions if d["state"].get("goal") == goal]) == 1:
            self.released.wait(HOLD_LIMIT)
        answers = []
        for q in questions:
            options = [c["value"] for c in q.get("choices") or []]
            name = q["name"]
            if name == "operation":
                wanted = "explore_scan" if "explore_scan" in options else "done" if "done" in options else "general"
                answers.append(choice(name, options, wanted if "lesion" in goal else "general", 0.9))
            elif name == "compound":
                answers.append({"name": name, "type": "predicate", "probability": 0.05})
            elif name == "window":
                answers.append(choice(name, options, "abdomen", 0.8))
            elif name == "best_image":
                answers.append(self.triage(name, options, labels, images))
            elif name == "present":
                answers.append({"name": name, "type": "predicate", "probability": 0.9})
        return {"model": "olvo-1", "answers": answers}

    def triage(self, name, options, labels, images):
        assert 2 <= len(labels) <= 64 and len(labels) == len(images), len(labels)
        brightest = {}
        for label, image in zip(labels, images):
            match = LABEL.match(label)
            assert match, label
            brightest[match.group(1)] = (grey(image, "data:image/jpeg;base64,") > 230).mean()
        best = sorted(brightest, key=lambda n: -brightest[n])[:3]
        lit = [n for n in best if brightest[n] > 0.005]
        if not lit:
            return choice(name, options, "none", 0.9)
        weights = {n: w for n, w in zip(lit, (0.55, 0.3, 0.15))}
        total = sum(weights.values())
        probabilities = [{"value": o, "probability": weights.get(o, 0) / total} for o in options]
        return {"name": name, "type": "choice", "value": lit[0], "confidence": weights[lit[0]] / total,
                "probabilities": probabilities}

    def review(self, body):
        parts = body["input"][0]["content"]
        context = json.loads(parts[0]["text"])
        picture = grey(parts[1]["image_url"], "data:image/png;base64,")
        # The corners hold the viewport's white overlay texts: only the middle counts.
        h, w = picture.shape
        bright = picture > 230
        bright[: h // 5, :] = bright[-h // 5:, :] = False
        bright[:, : w // 5] = bright[:, -w // 5:] = False
        ys, xs = np.nonzero(bright)
        if len(xs) > 30:
            x, y = xs.mean() / w, ys.mean() / h
            image = context["image"].split(" ")[0]
            answer = {"relevance": 0.9, "summary": "A bright round <i>lesion</i> in the liver on image %s." % image,
                      "findings": [{"description": "hyperdense round lesion", "location": "liver", "confidence": "high"}],
                      "marks": [{"kind": "arrow", "label": "Lesion <b>%s</b>" % image,
                                 "points": [[round(x, 4), round(y, 4)], [round(min(x + 0.15, 1), 4), round(max(y - 0.15, 0), 4)]]}],
                      "next": "none"}
        else:
            answer = {"relevance": 0.1, "summary": "No lesion on this image.", "findings": [], "marks": [],
                      "next": "images 22 to 25"}
        return {"id": "resp_r", "status": "completed",
                "output": [{"type": "message", "role": "assistant", "content": [{"type": "output_text", "text": json.dumps(answer)}]}]}
