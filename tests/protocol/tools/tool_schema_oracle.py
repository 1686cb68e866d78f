#!/usr/bin/env python3
"""The viewer tool schemas and their validator against python3-jsonschema (draft-07).

Usage: tool_schema_oracle.py PATH_TO_tool_schema_probe

Every schema must be a draft-07 schema that jsonschema accepts. Then, for every tool,
arguments are generated from the schema: valid ones, and from each valid one every kind
of fault at every property (missing, wrong kind, out of range, too long or short, not an
option, not matching the pattern, unrecognized keys, faults inside lists and the nested
window). Our validator and jsonschema must agree on which pass. For those that pass,
the validated value must be the arguments themselves (trimmed where the tool trims), in
schema order, and the whole call must pass unless a whole float stands where an integer
is wanted (which the schema accepts and the typed record refuses).

Where JSON Schema as Python implements it and the tool schemas knowingly part, the
generator stays clear, and the C++ tests cover our side: string lengths count UTF-16
units here and code points there (so strings near a bound are BMP-only), and Python's
regular expressions let `\\d` match non-ASCII digits and `$` match before a final line
feed (so pattern faults use neither).
"""

import json
import random
import re
import subprocess
import sys

from jsonschema import Draft7Validator
from jsonschema.validators import validator_for

PROBE = sys.argv[1]
DRAFT_07 = "http://json-schema.org/draft-07/schema#"
CASES_PER_TOOL = 12

TRIMMED = {
    ("start_scan_review", "instruction"),
    ("add_report_observation", "text"),
    ("create_viewer_annotation", "label"),
    ("save_viewer_key_image", "name"),
    ("create_viewer_measurement", "label"),
}
# Unicode White_Space, and U+FEFF: what trimmed texts lose at both ends.
TRIM_CHARS = (
    "\t\n\x0b\x0c\r \x85\xa0\u1680"
    + "".join(chr(c) for c in range(0x2000, 0x200B))
    + "\u2028\u2029\u202f\u205f\u3000\ufeff"
)
PADDING = [" ", "\t", "\n", "\u3000", "\ufeff", "\xa0", "\u2009"]
# Letters and signs a text is made of; the astral one is added only where a length
# bound is far away (see above).
BMP_LETTERS = list("abcXYZ019 -_.,'\"\\/") + ["\xe9", "\u4e2d", "\u0301", "\u00ad"]
ASTRAL = "\U0001F600"


def run_probe(mode, stdin=None):
    done = subprocess.run(
        [PROBE, mode], input=stdin, capture_output=True, text=True, check=False
    )
    if done.returncode != 0:
        sys.exit(f"tool_schema_probe {mode} failed: {done.stderr}")
    return [json.loads(line) for line in done.stdout.splitlines()]


def utf16_length(text):
    return sum(2 if ord(c) > 0xFFFF else 1 for c in text)


class Generator:
    def __init__(self, rnd):
        self.rnd = rnd

    # ---- valid values ----------------------------------------------------------------

    def text(self, lo, hi, astral_ok):
        """A text of lo to hi UTF-16 units (hi capped, the bound itself now and then)."""
        rnd = self.rnd
        top = min(hi, lo + 40)
        n = hi if hi <= lo + 200 and rnd.random() < 0.15 else rnd.randint(lo, top)
        out = []
        units = 0
        while units < n:
            if astral_ok and n - units >= 2 and rnd.random() < 0.1:
                out.append(ASTRAL)
                units += 2
            else:
                out.append(rnd.choice(BMP_LETTERS))
                units += 1
        return "".join(out)

    def valid(self, schema, trimmed=False):
        rnd = self.rnd
        if "anyOf" in schema:
            if rnd.random() < 0.3:
                return None
            return self.valid(schema["anyOf"][0])
        kind = schema.get("type")
        if isinstance(kind, list):
            return rnd.choice([True, False, None])
        if "enum" in schema:
            return rnd.choice(schema["enum"])
        if kind == "boolean":
            return rnd.random() < 0.5
        if kind == "integer":
            lo, hi = schema.get("minimum", -1000), schema.get("maximum", 1000)
            return rnd.choice([lo, hi, rnd.randint(lo, hi)])
        if kind == "number":
            if "exclusiveMinimum" in schema:
                lo = schema["exclusiveMinimum"]
                return rnd.choice([lo + 1e-9, lo + rnd.random() * 1000, lo + 1, 10**20])
            lo, hi = schema.get("minimum", -1e6), schema.get("maximum", 1e6)
            return rnd.choice([lo, hi, rnd.uniform(lo, hi), int(rnd.uniform(lo, hi))])
        if kind == "string":
            if schema.get("pattern") == "^study-\\d+$":
                return f"study-{rnd.randint(0, 10**6)}"
            if schema.get("pattern") == "^study-\\d+-series-\\d+$":
                return f"study-{rnd.randint(0, 999)}-series-{rnd.randint(0, 999)}"
            lo, hi = schema.get("minLength", 0), schema.get("maxLength", 60)
            core = self.text(max(lo, 1) if trimmed else lo, hi, astral_ok=hi - lo > 80)
            if trimmed:
                core = core.strip(TRIM_CHARS) or "x"
                if rnd.random() < 0.4:
                    return rnd.choice(PADDING) + core + rnd.choice(PADDING) * rnd.randint(0, 3)
            return core
        if kind == "array":
            lo, hi = schema.get("minItems", 0), schema.get("maxItems", 5)
            n = rnd.choice([lo, hi, rnd.randint(lo, min(hi, lo + 4))])
            return [self.valid(schema["items"]) for _ in range(n)]
        if kind == "object":
            return {
                key: self.valid(sub, trimmed=key in schema.get("x-trimmed", ()))
                for key, sub in schema["properties"].items()
            }
        raise ValueError(f"no generator for {schema}")

    # ---- faults ------------------------------------------------------------------------

    def faults(self, schema, value):
        """Values for the place of `value` that break, or test the edge of, `schema`."""
        out = [None, True, 0, 1.5, "x", [], {}]
        if "anyOf" in schema:
            return out + self.faults(schema["anyOf"][0], self.valid(schema["anyOf"][0]))
        kind = schema.get("type")
        if "enum" in schema:
            name = self.rnd.choice(schema["enum"])
            return out + [name.upper(), name + " ", "not-" + name, name[:-1]]
        if kind == "integer":
            lo, hi = schema["minimum"], schema["maximum"]
            return out + [lo - 1, hi + 1, lo + 0.5, float(hi), float(lo), -(2**53) - 1,
                          2**53 + 1, 10**20, -(10**20), 1e300]
        if kind == "number":
            if "exclusiveMinimum" in schema:
                lo = schema["exclusiveMinimum"]
                return out + [lo, lo - 1, -1e300]
            if "minimum" not in schema:
                return out + [1e300, -1e300, 10**20, -0.0]
            lo, hi = schema["minimum"], schema["maximum"]
            return out + [lo - 0.001, hi + 0.5, lo - 1, float(hi), 1e300, -1e300]
        if kind == "string":
            if "pattern" in schema:
                good = self.valid(schema)
                return out + ["", "study-", "Study-1", " " + good, good + " ", good + "x",
                              good.replace("-", "_"), "study-1-series-", "study--series-1",
                              "study-1-series-2-series-3", "study-a"]
            lo, hi = schema.get("minLength", 0), schema.get("maxLength")
            bmp = "".join(self.rnd.choice(BMP_LETTERS) for _ in range(hi + 1))
            extra = [bmp, bmp[:hi], "", " ", "\ufeff\u3000", " " * (hi + 1)]
            if lo:
                extra.append("y" * lo)
            return out + extra
        if kind == "array":
            item = schema["items"]
            lo, hi = schema.get("minItems", 0), schema.get("maxItems")
            extra = [[self.valid(item) for _ in range(hi + 1)], [self.valid(item)] * lo]
            if lo:
                extra.append([self.valid(item) for _ in range(lo - 1)])
            base = value if value else [self.valid(item) for _ in range(max(lo, 1))]
            for fault in self.faults(item, base[0]):
                extra.append([fault] + base[1:])
            return out + extra
        if kind == "object":
            return out + self.object_faults(schema, value)
        return out

    def object_faults(self, schema, value):
        if not isinstance(value, dict):
            value = self.valid(schema)
        out = []
        for key, sub in schema["properties"].items():
            missing = dict(value)
            del missing[key]
            out.append(missing)
            for fault in self.faults(sub, value[key]):
                changed = dict(value)
                changed[key] = fault
                out.append(changed)
        for extra in ({"extra": 1}, {"Extra": None, "another": []}):
            out.append({**value, **extra})
        if schema["properties"]:
            first = next(iter(schema["properties"]))
            out.append({first.upper(): value[first], **{k: v for k, v in value.items() if k != first}})
        return out


def trimmed_copy(tool, args):
    if not isinstance(args, dict):
        return args
    out = dict(args)
    for name, prop in TRIMMED:
        if name == tool and isinstance(out.get(prop), str):
            out[prop] = out[prop].strip(TRIM_CHARS)
    return out


def whole_float_for_integer(schema, value):
    """True when the value holds a float with no fraction where an integer is wanted."""
    if value is None:
        return False
    if "anyOf" in schema:
        return whole_float_for_integer(schema["anyOf"][0], value)
    kind = schema.get("type")
    if kind == "integer":
        return isinstance(value, float) and value.is_integer()
    if kind == "array" and isinstance(value, list):
        return any(whole_float_for_integer(schema["items"], v) for v in value)
    if kind == "object" and isinstance(value, dict):
        return any(
            whole_float_for_integer(sub, value[k])
            for k, sub in schema["properties"].items()
            if k in value
        )
    return False


def main():
    tools = run_probe("schemas")
    if len(tools) != 34:
        sys.exit(f"expected 34 tools, the probe listed {len(tools)}")
    rnd = random.Random(20)
    gen = Generator(rnd)
    cases = []
    for entry in tools:
        name, schema = entry["name"], entry["schema"]
        if schema.get("$schema") != DRAFT_07 or validator_for(schema) is not Draft7Validator:
            sys.exit(f"{name}: not a draft-07 schema")
        Draft7Validator.check_schema(schema)  # raises SchemaError with the reason
        generating = dict(schema)
        generating["x-trimmed"] = {prop for tool, prop in TRIMMED if tool == name}
        arguments = [3, "x", None, True, [], [{}]]
        for _ in range(CASES_PER_TOOL):
            base = gen.valid(generating)
            arguments.append(base)
            arguments.extend(gen.object_faults(generating, base))
        for args in arguments:
            cases.append((name, schema, args))

    lines = "".join(json.dumps({"name": n, "arguments": a}) + "\n" for n, _, a in cases)
    answers = run_probe("check", lines)
    if len(answers) != len(cases):
        sys.exit(f"{len(cases)} cases, {len(answers)} answers")

    validators = {entry["name"]: Draft7Validator(entry["schema"]) for entry in tools}
    problems = []
    seen = {}
    float_text = re.compile(r"^invalid type: floating point `[^`]*`, expected u(32|8)$")
    for (name, schema, args), answer in zip(cases, answers):
        expected_input = trimmed_copy(name, args)
        valid = validators[name].is_valid(expected_input)
        seen.setdefault(name, set()).add(valid)
        where = f"{name} {json.dumps(args)[:300]}"
        if answer["valid"] != valid:
            problems.append(f"{where}: ours {answer['valid']}, jsonschema {valid}: "
                            f"{answer['message']}")
            continue
        if not valid:
            if answer["parsed"] or not answer["message"]:
                problems.append(f"{where}: refused by the schema but the call passed")
            continue
        if answer["input"] != expected_input or list(answer["input"]) != list(schema["properties"]):
            problems.append(f"{where}: validated as {json.dumps(answer['input'])[:300]}")
        if whole_float_for_integer(schema, expected_input):
            if answer["parsed"] or not float_text.match(answer["message"]):
                problems.append(f"{where}: a whole float for an integer: {answer['message']}")
        elif not answer["parsed"]:
            problems.append(f"{where}: valid but not read: {answer['message']}")

    for name, outcomes in seen.items():
        if outcomes != {True, False}:
            problems.append(f"{name}: the cases were all {'valid' if True in outcomes else 'refused'}")
    for p in problems[:40]:
        print(p)
    print(f"{len(cases)} cases over {len(tools)} tools, {len(problems)} disagreements")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
