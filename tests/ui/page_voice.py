#!/usr/bin/env python3
"""Voice mode in the real program, on a display of Xvfb's: the microphone is ALSA's file
plugin over null reading a tone that sox made, the speech service the node stand-in
(tests/core/voice/peer) on 127.0.0.1, and the chat's answers come from a credits gateway
on 127.0.0.1 (scripted_responses.py).

    xvfb-run -a page_voice.py LUMIVANE PAGE PYDICOM_TEST_FILES NODE PEER

LUMIVANE_KEEP_SCREENSHOTS=FOLDER keeps the pictures (voice-off.png, voice-listening.png,
voice-hearing.png, voice-utterance.png, voice-refused.png, voice.png, voiceStopped-missing.png,
voiceStopped-closed.png, voiceStopped-refused.png, voiceStopped.png). The start with the closing
service then loads the page again with the voice status and the review status refused by
the test start (a fault its script asks for): the voice line and the review panel say so.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "page"))
from acts.voice import check_statuses_refused, check_voice  # noqa: E402
from page_end_to_end import run_act  # noqa: E402
from scripted_responses import ScriptedResponses  # noqa: E402

KEY = "hk-test-" + "voice"


def main():
    program, page, pydicom_files, node, peer_script = sys.argv[1:6]
    work = tempfile.mkdtemp(prefix="lumivane-voice-")
    peer = subprocess.Popen([node, peer_script], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        ports = json.loads(peer.stdout.readline())
        ct = os.path.join(work, "ct")
        os.mkdir(ct)
        shutil.copy(os.path.join(pydicom_files, "CT_small.dcm"), ct)
        # The microphone: 60 s of a quiet tone behind ALSA's file plugin over null. The
        # plugin takes any format, so the program opens it at 48 kHz, one channel, 32-bit
        # floats; the tone is made in that form.
        home = os.path.join(work, "home")
        os.mkdir(home)
        tone = os.path.join(home, "tone.f32")
        subprocess.run(["sox", "-n", "-t", "raw", "-r", "48000", "-c", "1", "-b", "32", "-e", "floating-point",
                        tone, "synth", "60", "sine", "300", "vol", "0.2"], check=True)
        with open(os.path.join(home, ".asoundrc"), "w") as f:
            f.write('pcm.lvmic {\n type file\n slave.pcm "null"\n file "/dev/null"\n infile "%s"\n format "raw"\n'
                    ' hint { show on description "Test microphone" }\n}\n' % tone)
        env = {"HOME": home, "LUMIVANE_AUDIO_DEVICE": "lvmic",
               "AUDRIX_BASE_URL": "http://127.0.0.1:%d/dictate" % ports["port"]}
        with ScriptedResponses([("responses_answer.sse", "whole")]) as gateway:
            out = run_act(program, page, work, "voice", [ct, gateway.url, KEY], env_extra=env)
        # Without the microphone; with a service that closes once it hears the first audio.
        stopped = {}
        for name, change in (("missing", {"LUMIVANE_AUDIO_DEVICE": "no such microphone"}),
                             ("closed", {"AUDRIX_BASE_URL": "http://127.0.0.1:%d/close1000" % ports["port"]})):
            stopped[name] = run_act(program, page, work, "voiceStopped", [ct, name, name == "closed"],
                                    data="data-" + name, env_extra=dict(env, **change))
        refused = stopped["closed"].pop("refused")
        stopped = {name: out["stopped"] for name, out in stopped.items()}
        with urllib.request.urlopen("http://127.0.0.1:%d/log" % ports["logPort"]) as reply:
            peer_log = json.load(reply)
        check_voice(out, stopped, peer_log)
        check_statuses_refused(refused)
    finally:
        peer.stdin.close()
        peer.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
