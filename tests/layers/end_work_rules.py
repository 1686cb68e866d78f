#!/usr/bin/env python3
"""Fails when a job owner of the application state is left out of the state's end.

The end stops every job of the state, then waits for every one, while the whole state is
still there (app/top/app_state.cpp: `stop_work`, then `join_work`). A slot member that
owns running work (a job slot, a job group, a thread, a slot of sign-ins) and is named in
neither would be left to its destructor, when the members it uses may already be gone.
So each such member of the state and of its slots must be named in both, by its own name
or through its slot's end function named beside it below.

Usage: end_work_rules.py SOURCE_DIR
"""

import pathlib
import re
import sys

# The types whose values own work that runs on after the call that started it.
JOB_TYPES = r"(?:core::runtime::)?(?:RunningJob|JobGroup)|std::jthread|DownloadJobs|AccountTasks|" \
            r"(?:core::ai::)?SignInSlot"
MEMBER = re.compile(r"^\s+(?:const\s+)?(?:" + JOB_TYPES + r")\s+([a-z_]+)\s*(?:=[^;]*)?;", re.M)

# The state and its slots, by file and the struct that holds the members.
HOLDERS = [
    "app/base/app_state.h",
    "app/ai/accounts_slot.h",
    "app/ai/ai_setup_slot.h",
    "app/assistant/assistant_slots.h",
    "app/local_models/local_runtime_slot.h",
    "app/mcp/mcp_slot.h",
    "app/report/report_slot.h",
    "app/scan_review/scan_review_slot.h",
    "app/update/update_slot.h",
    "app/voice/voice_slots.h",
    "app/workspace/workspace_slot.h",
]

# Members ended through a slot's own end function, which the end names instead; and the
# sign-in slots, which only need their pending sign-in stopped (their tasks are `tasks`).
ENDED_THROUGH = {
    "session_job": {"stop": "stop_voice_session"},
    "chatgpt_sign_in": {"join": "tasks"},
    "credits_connect": {"join": "tasks"},
}


def function_body(source: str, name: str) -> str:
    start = source.find(f"void {name}(")
    if start < 0:
        raise SystemExit(f"app/top/app_state.cpp has no function {name}")
    depth, i = 0, source.index("{", start)
    for j in range(i, len(source)):
        depth += {"{": 1, "}": -1}.get(source[j], 0)
        if depth == 0:
            return source[i:j]
    raise SystemExit(f"{name} does not end")


def main() -> int:
    top = pathlib.Path(sys.argv[1])
    end = (top / "app/top/app_state.cpp").read_text()
    bodies = {"stop": function_body(end, "stop_work"), "join": function_body(end, "join_work")}
    failures = []
    for holder in HOLDERS:
        for member in MEMBER.findall((top / holder).read_text()):
            for step, body in bodies.items():
                named = ENDED_THROUGH.get(member, {}).get(step, member)
                if not re.search(r"[.>]" + re.escape(named) + r"\b|\b" + re.escape(named) + r"\(", body):
                    failures.append(f"{holder}: {member} is not named in the end's {step}_work")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
