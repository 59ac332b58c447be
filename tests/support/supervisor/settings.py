"""The settings file: "key = value" lines, "#" comments."""
import os

DEFAULT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "settings.conf")


def load(path=None):
    values = {}
    with open(path or DEFAULT) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            key, sep, value = line.partition("=")
            if not sep:
                raise ValueError("settings: no '=' in %r" % line)
            values[key.strip()] = value.strip()
    return values


def mac_bytes(text):
    parts = text.split(":")
    if len(parts) != 6:
        raise ValueError("not a MAC address: %r" % text)
    return bytes(int(p, 16) for p in parts)


def oui_bytes(values):
    parts = values["oui"].split(":")
    if len(parts) != 3:
        raise ValueError("oui: three bytes expected, got %r" % values["oui"])
    return bytes(int(p, 16) for p in parts)
