#!/usr/bin/env python3
"""The AI screens in the real program, on a display of Xvfb's: the AI setup against a
Lumivane Credits gateway on 127.0.0.1 (credits_gateway.py): cloud, a source and its key,
a model, the connection tested with a key the gateway refuses and one it takes, a sign-in
through the browser (played here) and the program's loopback callback, and local mode,
whose cloud parts refuse; the MCP server turned on on a free port, its token shown and
copied (read back from the display's clipboard with xclip) and an agent, the official MCP
SDK client (tests/app/mcp/sdk_client), connecting with it; the local models over a test
catalogue whose files an HTTPS host on 127.0.0.1 serves under a test authority
(model_file_host.py): a download with its progress, cancelled, resumed into a checksum
failure, retried, checked, a byte changed and checked again, used and deleted, each card
showing one state; and a new user's setup of AI on this computer, from the assistant's
sentence to the download in Settings › AI.

    xvfb-run -a page_ai_screens.py LUMIVANE PAGE FAKE_LLAMA_SERVER

LUMIVANE_KEEP_SCREENSHOTS=FOLDER keeps the pictures of each screen's states.
"""

import glob
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "page"))
from acts import ai_setup, local_models, mcp  # noqa: E402
from credits_gateway import ISSUED_KEY, CreditsGateway, finish_sign_in  # noqa: E402
from model_file_host import ModelFileHost, test_catalogue, test_files  # noqa: E402
from page_end_to_end import read_clipboard, run_act  # noqa: E402

SDK_CLIENT = os.path.join(here, "..", "app", "mcp", "sdk_client")

WRONG_KEY = "hk-test-" + "never-issued"
GOOD_KEY = "hk-test-" + "typed-in"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def play_mcp(program, page, work):
    """The MCP act, with the agent started once the page has copied the token."""
    subprocess.run([os.path.join(here, "..", "..", "scripts", "npm-ci.sh"), SDK_CLIENT], check=True)
    port = str(free_port())
    agent, copied, threads = {}, {}, []

    def connect(address, token):
        run = subprocess.run(["node", os.path.join(SDK_CLIENT, "connect_once.mjs"), address, token],
                             capture_output=True, text=True, timeout=120)
        if run.returncode == 0:
            agent.update(json.loads(run.stdout.strip().splitlines()[-1]))
        else:
            agent["failed"] = run.stdout + run.stderr

    def on_log(line):
        if line.startswith("mcp client "):
            copied["token"] = read_clipboard()["text"]
            thread = threading.Thread(target=connect, args=(line[len("mcp client "):], copied["token"]))
            thread.start()
            threads.append(thread)

    try:
        out = run_act(program, page, work, "mcp", [port], data="data-mcp", on_log=on_log)
    finally:
        for thread in threads:
            thread.join()
        assert "failed" not in agent, agent["failed"]
    mcp.check_mcp(out, port, agent, copied.get("token"))


def play_local_models(program, page, work, llama_server):
    """The local models act over a test catalogue whose files come from the test's host,
    reached through its proxy and trusted by its authority; its runnable pack's server is
    the tests' fake llama-server."""
    files = test_files(llama_server)
    folder = os.path.join(work, "model-host")
    os.mkdir(folder)
    catalogue = os.path.join(folder, "catalogue.json")
    with open(catalogue, "w") as f:
        json.dump(test_catalogue(files), f)
    with ModelFileHost(folder, files) as host:
        def on_log(line):
            if line.startswith("host "):
                host.corrupt_ranges = line == "host corrupt"
            elif line.startswith("flip "):
                flip_byte(*line[len("flip "):].split(" in ", 1))

        env = {"LUMIVANE_DEV_MODEL_CATALOG": catalogue, "LUMIVANE_DEV_DOWNLOAD_CA": host.ca_file,
               "https_proxy": host.proxy_url, "HTTPS_PROXY": host.proxy_url}
        out = run_act(program, page, work, "localModels", [], data="data-models", env_extra=env, on_log=on_log)
        local_models.check_local_models(out, files, host.requests, host.tunnels)
        out = run_act(program, page, work, "localSetup", [], data="data-setup", env_extra=env)
        local_models.check_local_setup(out)


def flip_byte(name, models_dir):
    """Changes one byte in the middle of the downloaded file `name`, as a faulty disk may."""
    found = glob.glob(os.path.join(glob.escape(models_dir), "**", name), recursive=True)
    assert len(found) == 1, (name, models_dir, found)
    with open(found[0], "r+b") as f:
        f.seek(os.path.getsize(found[0]) // 2)
        byte = f.read(1)
        f.seek(-1, os.SEEK_CUR)
        f.write(bytes([byte[0] ^ 0x01]))


def main():
    program, page, llama_server = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="lumivane-ai-")
    try:
        with CreditsGateway([GOOD_KEY]) as gateway:
            def browser(line):
                if line.startswith("browser "):
                    finish_sign_in(line[len("browser "):])

            places = json.dumps(ai_setup.named_places(os.path.join(here, "..", "..")))
            out = run_act(program, page, work, "aiSetup", [gateway.url, WRONG_KEY, GOOD_KEY, places], on_log=browser)
            ai_setup.check_ai_setup(out, gateway.seen(), ISSUED_KEY, WRONG_KEY, GOOD_KEY)
        play_mcp(program, page, work)
        play_local_models(program, page, work, llama_server)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
