#!/usr/bin/env python3
"""Reads the data path's property texts without its code: a port text
("len=%7d;" and base64) or a host text (base64 alone), from a file that may
carry zero fill behind the text. Prints one line per record, depth-first:
"<depth> <type> <length> <hex of the value>" after a first line
"image <length> total <total> pad <pad>"; exit status 1 on any framing
fault (end markers, lengths, records past their container)."""
import base64
import struct
import sys

END = 0xFFFFFFFF


def fail(msg):
    print("error " + msg)
    sys.exit(1)


def words(b, off, n):
    if off + 4 * n > len(b):
        fail("short read at %d" % off)
    return struct.unpack_from("<%dI" % n, b, off)


def image_of(raw, port):
    text = raw.split(b"\0", 1)[0].decode("ascii")
    if port:
        if not text.startswith("len=") or text[11] != ";":
            fail("no prefix")
        count = int(text[4:11])
        body = text[12:]
        if len(body) != count:
            fail("count %d, text %d" % (count, len(body)))
    else:
        body = text
    if len(body) % 4:
        fail("base64 length %d" % len(body))
    return base64.b64decode(body, validate=True)


def main():
    kind, path = sys.argv[1], sys.argv[2]
    img = image_of(open(path, "rb").read(), kind == "port")
    gtype, total = words(img, 0, 2)
    if gtype != 0 or total % 4 or 16 + total > len(img):
        fail("outer record type %d total %d image %d" % (gtype, total, len(img)))
    marker, pad = words(img, 8 + total, 2)
    if marker != END or pad > 2 or (16 + total + pad) != len(img) or len(img) % 3:
        fail("end marker %x pad %d" % (marker, pad))
    if any(img[16 + total:]):
        fail("padding not zero")
    print("image %d total %d pad %d" % (len(img), total, pad))
    pos, end = 8, 8 + total
    while pos < end:
        t, n = words(img, pos, 2)
        if pos + 8 + n > end:
            fail("record at %d past the total" % pos)
        print("1 %d %d %s" % (t, n, img[pos + 8:pos + 8 + n].hex()))
        pos += 8 + n


if __name__ == "__main__":
    main()
