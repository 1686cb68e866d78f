"""A model-file host for the local models screen's test: a test certificate authority
(made with openssl), an HTTPS file server on 127.0.0.1 signed by it under the name of one
of the program's download hosts, and an HTTP proxy that tunnels CONNECTs to that name
(and to nothing else) to the file server, so that the program's host rules stay as they
are. The file server serves /f/NAME whole or from a Range, at a slow rate so that a
download can be watched and cancelled, and, while told to, with the bytes of a ranged
answer changed, so that a resumed download fails its checksum."""

import hashlib
import http.server
import io
import os
import random
import select
import socket
import ssl
import subprocess
import tarfile
import threading
import time

HOST = "huggingface.co"
CHUNK = 32 * 1024
RATE = 600 * 1024  # bytes a second


def make_authority(folder, host=HOST):
    """ca.pem, and server.pem with server.key for `host`, signed by it, in `folder`."""
    run = lambda *args: subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\n" % host)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Lumivane Test CA")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=" + host)
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    return {name: os.path.join(folder, name) for name in ("ca.pem", "server.pem", "server.key")}


def body_of(size, seed):
    return random.Random(seed).randbytes(size)


def file_entry(name, body):
    return {"name": name, "url": "https://%s/f/%s" % (HOST, name), "bytes": len(body),
            "sha256": hashlib.sha256(body).hexdigest()}


class ModelFileHost:
    """The file server and its proxy; `proxy_url` goes in the program's https_proxy."""

    def __init__(self, folder, files):
        self.files = dict(files)
        self.requests = []  # (name, Range header or None)
        self.tunnels = []   # the CONNECT targets asked for
        self.corrupt_ranges = False
        paths = make_authority(folder)
        self.ca_file = paths["ca.pem"]
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(paths["server.pem"], paths["server.key"])
        host = self

        class Files(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                name = self.path[len("/f/"):] if self.path.startswith("/f/") else None
                rng = self.headers.get("Range")
                host.requests.append((name, rng))
                body = host.files.get(name)
                if body is None:
                    self.send_error(404)
                    return
                start = int(rng[len("bytes="):].split("-")[0]) if rng else 0
                part = body[start:]
                if rng and host.corrupt_ranges:
                    part = bytes(b ^ 0x5A for b in part)
                self.send_response(206 if rng else 200)
                if rng:
                    self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(body) - 1, len(body)))
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(part)))
                self.end_headers()
                try:
                    for at in range(0, len(part), CHUNK):
                        self.wfile.write(part[at:at + CHUNK])
                        self.wfile.flush()
                        time.sleep(CHUNK / RATE)
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    self.close_connection = True

        class Proxy(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_CONNECT(self):
                host.tunnels.append(self.path)
                if self.path != HOST + ":443":
                    self.send_error(403)
                    return
                upstream = socket.create_connection(("127.0.0.1", host.files_port))
                self.send_response(200, "Connection established")
                self.end_headers()
                self.close_connection = True
                pipe([self.connection, upstream])

        self.file_server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Files)
        self.file_server.daemon_threads = True
        self.file_server.socket = context.wrap_socket(self.file_server.socket, server_side=True)
        self.files_port = self.file_server.server_address[1]
        self.proxy = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Proxy)
        self.proxy.daemon_threads = True
        self.proxy_url = "http://127.0.0.1:%d" % self.proxy.server_address[1]

    def __enter__(self):
        for server in (self.file_server, self.proxy):
            threading.Thread(target=server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        for server in (self.file_server, self.proxy):
            server.shutdown()
            server.server_close()


def pipe(sockets):
    """Copies bytes both ways between two sockets until one side closes."""
    a, b = sockets
    try:
        while True:
            ready, _, _ = select.select(sockets, [], [], 60)
            if not ready:
                return
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    except OSError:
        pass
    finally:
        b.close()


LICENCE = {"name": "Apache-2.0", "url": "https://spdx.org/licenses/Apache-2.0.html", "commercial": True}


def test_catalogue(files):
    """A catalogue of three assistant packs over `files` (name to body): one that fits any
    computer, of two files, one that needs more memory than any computer has, of one, and
    one that this build cannot download; and an organ segmentation pack for another
    computer only."""
    def part(pack_id, names):
        return {"id": pack_id + "-files", "name": pack_id + " weights", "licence": LICENCE, "install": "none",
                "files": {"any": [file_entry(name, files[name]) for name in names]}}

    def pack(pack_id, name, ram, rank):
        return {"id": pack_id, "kind": "assistant", "name": name, "maker": "Lumivane tests",
                "summary": "A stand-in model served by the test's own host.", "licence": LICENCE,
                "ramBytes": ram, "parts": [pack_id + "-files"], "speed": "Not measured.", "rank": rank}

    # A pack whose file the catalogue names without its address and checksum, as the
    # built-in catalogue does for a platform whose files are not published yet; of the
    # highest rank, so that it would be recommended if it could be had.
    unrecorded = {"id": "reader-unrecorded-files", "name": "reader-unrecorded weights", "licence": LICENCE,
                  "install": "none", "files": {"any": [{"name": "reader-unrecorded.gguf", "url": None, "bytes": 3_400_000_000, "sha256": None}]}}
    # An organ segmentation pack whose files are published for another computer only.
    elsewhere = {"id": "reader-organs-files", "name": "reader-organs weights", "licence": LICENCE, "install": "none",
                 "files": {"windows-x86_64": [file_entry("reader-organs.zip", body_of(170_000, 6))]}}
    organs = pack("reader-organs", "Test organs", 1_000_000_000, 1)
    organs["kind"] = "segmentation"
    packs = [pack("reader-small", "Test reader small", 1_000_000_000, 2),
             pack("reader-large", "Test reader large", 10**15, 3),
             pack("reader-unrecorded", "Test reader unrecorded", 1_000_000_000, 5), organs]
    parts = [part("reader-small", ["reader-small.gguf", "reader-small-proj.gguf"]),
             part("reader-large", ["reader-large.gguf"]), unrecorded, elsewhere]
    if "llama-server.tar.gz" in files:
        # A pack the local assistant can run: its server is the tests' fake llama-server.
        server = {"id": "llama-server", "name": "llama-server", "licence": LICENCE, "install": "unpack",
                  "files": {"any": [file_entry("llama-server.tar.gz", files["llama-server.tar.gz"])]},
                  "entry": {"any": "llama-server"}}
        warm = pack("reader-warm", "Test reader warm", 1_000_000_000, 0)
        warm["parts"] = ["llama-server", "reader-warm-files"]
        warm["model"] = {"server": "llama-server", "part": "reader-warm-files", "gguf": "reader-warm.gguf",
                         "mmproj": "reader-warm-proj.gguf", "contextTokens": 4096}
        packs.append(warm)
        parts += [server, part("reader-warm", ["reader-warm.gguf", "reader-warm-proj.gguf"])]
    return {"schema": 1, "packs": packs, "parts": parts}


def test_files(llama_server=None):
    """The packs' files; with the path of a stand-in llama-server, the runnable pack's too."""
    files = {"reader-small.gguf": body_of(3_000_000, 1), "reader-small-proj.gguf": body_of(600_000, 2),
             "reader-large.gguf": body_of(50_000, 3)}
    if llama_server:
        packed = io.BytesIO()
        with tarfile.open(fileobj=packed, mode="w:gz") as tar:
            tar.add(llama_server, arcname="llama-server")
        files.update({"llama-server.tar.gz": packed.getvalue(), "reader-warm.gguf": body_of(20_000, 4),
                      "reader-warm-proj.gguf": body_of(10_000, 5)})
    return files
