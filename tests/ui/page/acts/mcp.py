"""What the MCP server's act found, and what the agent the test started with the copied
token saw."""


def check_mcp(out, port, agent, clipboard_token):
    assert out["off"] == "Off", out
    assert out["tokenWhileOff"] == "Turn the MCP server on to create its access token.", out
    assert out["on"] == {"state": "Running", "url": "http://127.0.0.1:%s/mcp" % port}, out["on"]
    assert out["tokenHidden"] is True, "the token was shown before it was asked for"
    assert len(out["token"]) >= 32 and clipboard_token == out["token"], (out["token"], clipboard_token)
    # The agent connected with the copied token and listed the tools; one letter off, it
    # was refused.
    assert agent["tools"][0] == "list_viewers" and "get_viewer_state" in agent["tools"], agent
    assert len(agent["tools"]) == 35, agent["tools"]
    assert agent["wrongTokenRefused"] is True, agent
    assert out["newToken"] != out["token"] and len(out["newToken"]) >= 32, out
    assert out["after"]["state"] == "Running" and out["after"]["status"]["running"] is True, out["after"]
