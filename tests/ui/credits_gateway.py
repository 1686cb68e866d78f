"""A Lumivane Credits gateway on 127.0.0.1 for the page's AI setup: the account of a key
(GET .../key, 401 for a key it never issued), the plan on offer (GET .../plan), the
exchange of a sign-in's code for a new key (POST .../connect/token) and a key's
revocation (DELETE .../key); and the browser's part of a sign-in, which follows the
sign-in page's address back to the program's loopback callback.
"""

import json
import threading
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler

from loopback_server import LoopbackServer

GATEWAY_PATH = "/api/ai/v1"
ISSUED_KEY = "hk-test-" + "issued"  # the key a sign-in receives
ACCOUNT = {"kind": "credits", "label": "Pro", "account": {"email": "reader@example.org"},
           "plan": {"state": "active", "renewsAt": "2031-03-14T00:00:00Z"},
           "credits": {"remaining": 4200, "periodCredits": 5000}}
PLAN = {"name": "Pro", "available": True, "priceLabel": "9 EUR a month", "creditsPerPeriod": 5000}


class CreditsGateway(LoopbackServer):
    def __init__(self, good_keys):
        self.good_keys = set(good_keys) | {ISSUED_KEY}
        self.requests = []  # (method, path, Authorization) of each request
        self.lock = threading.Lock()
        gateway = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self, status, body=None):
                data = json.dumps(body).encode() if body is not None else b""
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def handle_one(self, method):
                length = int(self.headers.get("Content-Length") or 0)
                if length:
                    self.rfile.read(length)
                authorization = self.headers.get("Authorization", "")
                path = urllib.parse.urlsplit(self.path).path
                with gateway.lock:
                    gateway.requests.append((method, path, authorization))
                key = authorization[len("Bearer "):] if authorization.startswith("Bearer ") else ""
                if path == GATEWAY_PATH + "/key" and method == "GET":
                    if key in gateway.good_keys:
                        return self.answer(200, ACCOUNT)
                    return self.answer(401, {"error": {"code": "invalid_key", "message": "Unknown key."}})
                if path == GATEWAY_PATH + "/key" and method == "DELETE":
                    return self.answer(204)
                if path == GATEWAY_PATH + "/plan" and method == "GET":
                    return self.answer(200, PLAN)
                if path == GATEWAY_PATH + "/connect/token" and method == "POST":
                    return self.answer(200, {"accessKey": ISSUED_KEY})
                self.answer(404, {"error": {"code": "not_found", "message": "Not found."}})

            def do_GET(self):
                self.handle_one("GET")

            def do_POST(self):
                self.handle_one("POST")

            def do_DELETE(self):
                self.handle_one("DELETE")

        super().__init__(Handler, GATEWAY_PATH)

    def seen(self):
        with self.lock:
            return list(self.requests)


def finish_sign_in(page):
    """The browser's part: the user signs in on `page` (the gateway's sign-in page), and
    the site sends the browser back to the program's callback with a code."""
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(page).query)
    callback = query["redirect_uri"][0] + "?" + urllib.parse.urlencode({"code": "code-1", "state": query["state"][0]})
    assert callback.startswith("http://127.0.0.1:"), callback
    with urllib.request.urlopen(callback, timeout=60) as answer:
        return answer.status
