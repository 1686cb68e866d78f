"""What the settings' act found: a choice, a secret never shown back, a text."""


def check_settings(out):
    """The channel chosen, the secret set and never shown, the text kept."""
    assert out["channel"] == "beta" and out["values"].get("UPDATE_CHANNEL") == "beta", out
    assert out["secretBadge"] == "Set" and "AUDRIX_API_KEY" in out["secrets"], out
    assert out["secretShown"] is False, "a secret was shown back"
    assert out["text"] == "soniox/stt-rt-v4" and out["values"].get("AUDRIX_MODEL") == "soniox/stt-rt-v4", out
