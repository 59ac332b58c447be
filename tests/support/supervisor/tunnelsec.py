"""The control tunnel's two security layers as the supervisor speaks them,
on python3-cryptography and hashlib: the packet security header (AES-128-CBC
over a truncated SHA-1 digest, magic, pad and frame) and the frames of the
L3 security mode (16-byte transport header of version 1, 36-byte security
header, AES-128-GCM with the first 50 bytes as associated data), the key
file of the packet security layer and the master key from its chunks."""
import base64
import hashlib
import os
import struct

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.exceptions import InvalidTag

import settings

PROTO_AIPC, PROTO_INBAND, PROTO_SPAN, PROTO_GCM = 0, 1, 2, 8
FROM_DP, FROM_CP = 0, 1
PART_LENS = (6, 5, 5)


def magic(values=None):
    return int((values or settings.load())["isec_magic"], 0)


def mk_runs(values=None):
    return [tuple(int(x) for x in r.split(":")) for r in (values or settings.load())["l3sec_mk_runs"].split()]


# --- packet security header -------------------------------------------------

class IsecKey:
    """Key version 1: 16 bytes of key and of IV, joined from three parts."""

    def __init__(self, key, iv):
        assert len(key) == 16 and len(iv) == 16
        self.key, self.iv = key, iv

    @classmethod
    def from_file(cls, path):
        parts = {}
        with open(path) as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if not line:
                    continue
                name, _, value = line.partition("=")
                k, iv = value.split()
                parts[int(name.strip()[4:])] = (bytes.fromhex(k), bytes.fromhex(iv))
        return cls(b"".join(parts[i][0] for i in (1, 2, 3)), b"".join(parts[i][1] for i in (1, 2, 3)))

    def file_text(self):
        out, at = [], 0
        for i, n in enumerate(PART_LENS):
            out.append("part%d = %s %s" % (i + 1, self.key[at:at + n].hex(), self.iv[at:at + n].hex()))
            at += n
        return "\n".join(out) + "\n"

    def write(self, path):
        """The host's key file: private to its owner."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(self.file_text())
        os.chmod(path, 0o600)


ISEC_FAULTS = ("digest", "magic", "version", "pad", "length", "policy", "key")


def isec_protect(key, frame, policy=3, mgc=None, fault=None):
    """The header and frame as a sender builds them (pad and unused byte
    zero). A fault (one of ISEC_FAULTS) spoils them: one digest byte
    flipped, a wrong magic, version 0x12, a pad of 16 or more, a length
    minus 6 that is no multiple of 16, policy 0, another key."""
    if fault == "policy":
        policy = 0
    if policy == 0:
        return bytes([0x11, 0, 0, 0]) + frame
    mgc = magic() if mgc is None else mgc
    if fault == "magic":
        mgc ^= 0x0101
    if fault == "key":
        key = IsecKey(bytes(b ^ 0x5A for b in key.key), key.iv)
    u = (len(frame) + 12) % 16
    pad = (0 if u == 0 else 16 - u) + (16 if fault == "pad" else 0)
    digest = bytearray(hashlib.sha1(frame).digest()[:10])
    if fault == "digest":
        digest[3] ^= 0x01
    h = bytes([0x12 if fault == "version" else 0x11, policy, 0, 0, pad, 0]) + bytes(digest) + \
        struct.pack("<H", mgc) + bytes(pad)
    e = Cipher(algorithms.AES(key.key), modes.CBC(key.iv)).encryptor()
    out = h[:6] + e.update(h[6:] + frame) + e.finalize()
    return out + (b"\0" if fault == "length" else b"")


def isec_open(key, data, mgc=None):
    """(policy, pad, frame), or (None, reason)."""
    mgc = magic() if mgc is None else mgc
    if len(data) < 4:
        return None, "short"
    if data[0] != 0x11:
        return None, "version"
    policy = data[1]
    if policy == 0:
        return (0, 0, data[4:]), None
    if policy != 3:
        return None, "policy"
    pad = data[4]
    if pad > 15 or len(data) < 22 or len(data) < 18 + pad or (len(data) - 6) % 16:
        return None, "length"
    d = Cipher(algorithms.AES(key.key), modes.CBC(key.iv)).decryptor()
    plain = d.update(data[6:]) + d.finalize()
    if struct.unpack("<H", plain[10:12])[0] != mgc:
        return None, "magic"
    frame = plain[12 + pad:]
    if hashlib.sha1(frame).digest()[:10] != plain[:10]:
        return None, "digest"
    return (3, pad, frame), None


# --- L3 security mode -------------------------------------------------------

def master_key(chunks, domain, values=None):
    """The master key from the three base64 chunks and the switch domain."""
    out = b""
    for text, (off, n) in zip(chunks, mk_runs(values)):
        raw = base64.b64decode(text)
        assert len(raw) == 12
        out += raw[off:off + n]
    return bytes(b ^ (domain & 0xFF) for b in out)


def l3_header(protocol, domain, emk, slot, source=FROM_CP, version=1, payload=1):
    return struct.pack("<BBHH", version << 5 | protocol, source << 7 | payload,
                       (domain & 0xFFF) | (0x8000 if emk else 0), slot) + bytes(10)


def l3_protect(key, frame, protocol, domain, emk, nonce, slot=1, source=FROM_CP, mgc=None):
    """An L3 security frame (the UDP payload) under key with a 12-byte nonce."""
    mgc = magic() if mgc is None else mgc
    pad = 16 - (len(frame) + 2) % 16
    head = l3_header(protocol, domain, emk, slot, source) + bytes([0x11, 3, 0, 0, pad, 0]) + nonce + bytes(16)
    sealed = AESGCM(key).encrypt(nonce, struct.pack("<H", mgc) + bytes(pad) + frame, head)
    return head[:34] + sealed[-16:] + sealed[:-16]


def l3_parse(data):
    """The transport and security header fields, or None."""
    if len(data) < 52:
        return None
    b0, b1, dom, slot = struct.unpack("<BBHH", data[:6])
    return dict(version=b0 >> 5, protocol=b0 & 0x1F, source=b1 >> 7, payload=b1 & 0x7F, domain=dom & 0xFFF,
                emk=dom >> 15, slot=slot, sec_version=data[16], policy=data[17], pad=data[20],
                nonce=data[22:34], tag=data[34:50])


def l3_open(key, data, mgc=None):
    """(fields, frame), or (None, reason)."""
    mgc = magic() if mgc is None else mgc
    f = l3_parse(data)
    if f is None:
        return None, "short"
    aad = data[:34] + bytes(16)
    try:
        plain = AESGCM(key).decrypt(f["nonce"], data[50:] + f["tag"], aad)
    except InvalidTag:
        return None, "tag"
    if struct.unpack("<H", plain[:2])[0] != mgc:
        return None, "magic"
    return (f, plain[2 + f["pad"]:]), None


def key_push(frame):
    """The session key of a key-push message, or None."""
    if len(frame) != 20 or struct.unpack("<I", frame[:4])[0] != 1:
        return None
    return frame[4:]


class L3Sec:
    """The supervisor's end of the L3 security mode: the master key from
    the chunks and the domain, the session key the host last pushed, and
    every (key, nonce) pair of the frames received, so that a repeat shows."""

    def __init__(self, chunks, domain, values=None):
        self.mk = master_key(chunks, domain, values)
        self.domain = domain
        self.sk = None
        self.seen = set()

    @staticmethod
    def fingerprint(key):
        """Names a key in events without showing it."""
        return hashlib.sha256(key).hexdigest()[:12]

    def open(self, data):
        """(fields, frame), or (None, reason); fields["repeat"] is 1 when
        the frame's key and nonce were seen before."""
        f = l3_parse(data)
        if f is None:
            return None, "short"
        key = self.mk if f["emk"] else self.sk
        if key is None:
            return None, "no-session-key"
        opened, why = l3_open(key, data)
        if opened is None:
            return None, why
        fields, frame = opened
        pair = (key, bytes(fields["nonce"]))
        fields = dict(fields, repeat=int(pair in self.seen))
        self.seen.add(pair)
        return (fields, frame), None

    FAULTS = ("tag", "magic", "slot", "source", "protocol", "domain", "version")

    def protect(self, frame, protocol, emk, slot=1, fault=None):
        """An L3 security frame from the supervisor under the master key
        (emk) or the session key, with a fresh random nonce; a fault (one
        of FAULTS) spoils it: the tag's last byte, the magic, slot 2, source
        FROM_DP, protocol STUN_SPAN, the domain one off, header version 0."""
        key = self.mk if emk or self.sk is None else self.sk
        domain, source, mgc = self.domain, FROM_CP, None
        if fault == "slot":
            slot = 2
        elif fault == "source":
            source = FROM_DP
        elif fault == "protocol":
            protocol = PROTO_SPAN
        elif fault == "domain":
            domain += 1
        elif fault == "magic":
            mgc = magic() ^ 0x0101
        data = bytearray(l3_protect(key, frame, protocol, domain, key is self.mk, os.urandom(12), slot=slot,
                                    source=source, mgc=mgc))
        if fault == "tag":
            data[49] ^= 1
        elif fault == "version":
            data[0] &= 0x1F
        return bytes(data)

