"""What the settings' act found: a choice, a secret never shown back, a port."""


def check_settings(out):
    """The mode chosen, the secret set and never shown, the port kept."""
    assert out["mode"] == "local" and out["values"].get("AI_MODE") == "local", out
    assert out["secretBadge"] == "Set" and "OPENAI_API_KEY" in out["secrets"], out
    assert out["secretShown"] is False, "a secret was shown back"
    assert out["port"] == "7437" and out["values"].get("MCP_PORT") == "7437", out
