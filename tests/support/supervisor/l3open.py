#!/usr/bin/python3
"""Opens L3 security frames the way the supervisor does: each argument is
one frame (the UDP payload) in hex; prints, per frame, "emk=B key=HEX
nonce=HEX" for a key push (the session key it carries), "emk=B frame=N"
for any other frame, or "fail=REASON". The master key comes from the
chunks and domain given in the environment (L3SEC_CHUNKS, L3SEC_DOMAIN);
frames without the master-key bit are opened with L3SEC_SESSION (hex)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import tunnelsec  # noqa: E402


def main():
    mk = tunnelsec.master_key(os.environ["L3SEC_CHUNKS"].split(","), int(os.environ.get("L3SEC_DOMAIN", "0")))
    sk = bytes.fromhex(os.environ.get("L3SEC_SESSION", "00" * 16))
    for h in sys.argv[1:]:
        data = bytes.fromhex(h)
        f = tunnelsec.l3_parse(data)
        if f is None:
            print("fail=short")
            continue
        opened, why = tunnelsec.l3_open(mk if f["emk"] else sk, data)
        if opened is None:
            print("fail=" + why)
            continue
        fields, frame = opened
        key = tunnelsec.key_push(frame) if fields["protocol"] == tunnelsec.PROTO_GCM else None
        if key is not None:
            print("emk=%d key=%s nonce=%s" % (fields["emk"], key.hex(), fields["nonce"].hex()))
        else:
            print("emk=%d frame=%d" % (fields["emk"], len(frame)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
