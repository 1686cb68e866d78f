"""What the AI setup's act found: cloud, a source with its key never shown back, a
model, the connection test against the test's gateway, a Credits sign-in, and local
mode's refusals; and where the program's sentences send the user."""

import os
import re

LOCAL_REFUSAL = "Local mode is on"


def named_places(root):
    """Every place a sentence of the program sends the user to, as the sentence names it:
    "Settings", "Settings › AI", "Settings › Local models", with the part named before it
    ("under Cloud in Settings › AI" gives "Settings › AI › Cloud"), and what the sentence
    says is there when it names it ("add your OpenRouter API key (under …)" gives
    "OpenRouter API key"), as [place, thing or None]. A name of two words ends the
    sentence's clause. Adjacent string literals are read as one, as the compiler joins
    them."""
    literal = r'"((?:[^"\\\n]|\\.)*)"'
    where_named = r"(?:under ([A-Z]\w*) )?in (Settings(?: \u203a (?:[A-Z]\w* [a-z]\w*(?=[.,;)])|[A-Z]\w*))?)"
    places = set()
    for folder in ("core", "app", "ui/src"):
        for where, _, names in os.walk(os.path.join(root, folder)):
            for name in names:
                if not name.endswith((".cpp", ".h", ".ts")) or "contract" in where:
                    continue
                with open(os.path.join(where, name), encoding="utf-8") as f:
                    text = f.read()
                for joined in re.finditer(r'(?:%s\s*)+' % literal, text):
                    sentence = "".join(re.findall(literal, joined.group(0))).replace("\\u203a", "\u203a")
                    for named in re.finditer(where_named, sentence):
                        part, place = named.groups()
                        thing = re.search(r"your ((?:[A-Z]\w* )+(?:[a-z]\w* )*?[a-z]\w*) \(?$", sentence[:named.start()])
                        places.add((place + (" \u203a " + part if part else ""), thing.group(1) if thing else None))
    return sorted(places, key=lambda p: (p[0], p[1] or ""))


def check_ai_setup(out, seen, issued_key, wrong_key, good_key):
    """`seen` is what the gateway received, as (method, path, Authorization)."""
    assert out["before"]["destination"] == "Nothing is sent until you choose how AI runs.", out["before"]
    assert out["sourceChosen"] == "true", out
    # A key is only ever said to be set.
    assert out["badgeWrong"] == "Set" and out["badgeGood"] == "Set", out
    assert out["wrongShown"] is False, "a key was shown back"
    assert out["model"]["picked"] == out["model"]["status"], out["model"]
    # The test's answer and its time: refused for a key the gateway never issued.
    assert out["testWrong"]["ok"] is False and out["testWrong"]["text"].startswith("✗ "), out["testWrong"]
    assert out["testWrong"]["text"].endswith(" ms)"), out["testWrong"]
    assert out["testGood"]["ok"] is True and "Lumivane Credits" in out["testGood"]["text"], out["testGood"]
    assert "4,200" in out["testGood"]["text"], out["testGood"]
    assert out["cloud"]["destination"] == "Your questions, and the images you ask about, go to Halvorix and the AI providers it uses.", out["cloud"]
    # The test's "no key" goes once the key is saved.
    assert out["openaiNoKey"]["ok"] is False and "Paste an OpenAI API key first." in out["openaiNoKey"]["text"], out["openaiNoKey"]
    assert out["openaiKeyBadge"] == "Set" and "Paste an OpenAI API key first." not in out["openaiAfterKey"], out
    assert out["chatgpt"]["disabled"] and "This build of Lumivane has no ChatGPT sign-in." in out["chatgpt"]["text"], out["chatgpt"]
    assert out["badgeAfterDisconnect"] == "Not set", out
    assert out["waiting"].startswith("Finish connecting in your browser"), out
    assert out["signIn"]["ok"] is True, out["signIn"]
    assert out["account"] == "Connected as reader@example.org · Pro · plan active · renews on 14 March 2031 · 4,200 credits left", out["account"]
    assert out["badgeSignedIn"] == "Set", out
    # Local mode: the destination follows it, and the cloud parts refuse with the back
    # end's sentence.
    assert out["local"]["destination"] == "Nothing leaves this computer: the models run here.", out["local"]
    assert out["local"]["cloudLegend"].startswith("Cloud (not in use"), out["local"]
    assert out["testLocal"]["ok"] is False and LOCAL_REFUSAL in out["testLocal"]["text"], out["testLocal"]
    assert LOCAL_REFUSAL in out["connectLocal"], out["connectLocal"]
    # The settings point to the screens and no longer show their settings twice.
    assert out["pointers"] == ["ai", "local-models", "mcp"], out["pointers"]
    assert out["aiRowsInSettings"] == [], out["aiRowsInSettings"]
    # Each place a sentence names is found by clicking its names, in order.
    assert out["places"] and all(p["found"] for p in out["places"]), out["places"]

    keys = [(m, p, a) for m, p, a in seen if p.endswith("/key")]
    assert ("GET", "/api/ai/v1/key", "Bearer " + wrong_key) in keys, keys
    assert ("GET", "/api/ai/v1/key", "Bearer " + good_key) in keys, keys
    assert ("DELETE", "/api/ai/v1/key", "Bearer " + good_key) in keys, keys
    assert ("POST", "/api/ai/v1/connect/token", "") in seen, seen
    assert ("GET", "/api/ai/v1/key", "Bearer " + issued_key) in keys, keys
