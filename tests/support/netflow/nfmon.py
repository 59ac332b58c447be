#!/usr/bin/env python3
"""The request of data-path operation 814 (update or delete a NetFlow
monitor), written byte by byte from its layout: an 18-byte header {u32
supervisor id, u32 monitor record length, u32 flow definition length F, u32
build length B, u8 delete, u8 user delete}, the 475-byte monitor record
{name 64, description 64, u32 id, u32 cache size, ...}, then the serialised
flow definition and build object (little-endian words, packed records each
led by its tag: 1 field, 2 field list, 7 definition, 9 program, 10 build).

  nfmon.py NAME ID OUT [--cache-size N] [--delete] [--user-delete]
           [--bad count|field|nostop] [--counters32]

The monitor's flow: the IPv4 5-tuple key from byte 28 (source 28, destination
32, source port 36, destination port 38, protocol 40), then bytes (field 158,
8 bytes at 44), packets (160, 8 at 52), first and last time stamps (174 at
60, 175 at 64); a record of 68 bytes. Its input (slot 4) and output (slot 11)
programs write the key, look the flow up, start a new flow's counters and
stamps or add to an existing one's.
--counters32: 32-bit counters instead (bytes 157 at 44, packets 159 at 48,
stamps at 52 and 56; a record of 60 bytes), whose wrap the data path
watches.
--bad count: F is larger than the bytes behind the record; field: a field
lies past the record; nostop: the programs' new-flow part has no stop op.
"""
import argparse
import struct

REC_SIZE = 68
KEY = [(74, 4, 28), (77, 4, 32), (111, 2, 36), (112, 2, 38), (28, 1, 40)]
NONKEY = [(158, 8, 44), (160, 8, 52), (174, 4, 60), (175, 4, 64)]


def field(fid, kind, size, offset, param=0):
    return struct.pack('<6I', 1, fid, kind, size, offset, param)


NONKEY32 = [(157, 4, 44), (159, 4, 48), (174, 4, 52), (175, 4, 56)]


def flow_def(bad_field=False, c32=False):
    rec = 60 if c32 else REC_SIZE
    fields = [field(i, 1, s, o) for i, s, o in KEY]
    nonkey = list(NONKEY32 if c32 else NONKEY)
    if bad_field:
        nonkey[-1] = (175, 4, rec - 2)
    fields += [field(i, 2, s, o) for i, s, o in nonkey]
    flist = struct.pack('<IIHIII', 2, 0, 0, len(fields), 0, len(fields)) + b''.join(fields)
    key_size = 13
    hdr = struct.pack('<10I', 7, 28, len(KEY), len(nonkey), 0, key_size, sum(n[1] for n in nonkey), 0, rec, 0)
    return hdr + flist


def cmd(op, offset=0, size=0, skip=0):
    return struct.pack('<4I', op, offset, size, skip)


def program(nostop=False, c32=False):
    key = [cmd(33, 28, 4), cmd(34, 32, 4), cmd(14, 40, 1), cmd(38), cmd(39, 36, 2), cmd(40, 38, 2), cmd(37)]
    if c32:
        # 98: packets then bytes; 123: time, packets, bytes.
        new = [cmd(98, 48, 4), cmd(0, 44, 4), cmd(120, 52, 4), cmd(121, 56, 4)]
        old = [cmd(123, 56, 4), cmd(0, 48, 4), cmd(0, 44, 4)]
        last = 56
    else:
        new = [cmd(100, 52, 8), cmd(0, 44, 8), cmd(120, 60, 4), cmd(121, 64, 4)]
        old = [cmd(125, 64, 4), cmd(0, 52, 8), cmd(0, 44, 8)]
        last = 64
    new.append(cmd(121, last, 4) if nostop else cmd(136))
    old.append(cmd(121, last, 4) if nostop else cmd(137))
    upd = [cmd(133, skip=len(new))] + new + old
    return b''.join(key + upd)


def prog_record(code):
    return struct.pack('<II', 9, len(code)) + code


def build(nostop=False, c32=False):
    code = program(nostop, c32)
    progs = [prog_record(code if k in (4, 11) else b'') for k in range(12)]
    body = b''.join(progs)
    return struct.pack('<II', 10, 8 + len(body)) + body


def request(name, mon_id, cache_size=0, cpm=1, delete=False, user_delete=False, bad=None, c32=False):
    record = name.encode()[:63].ljust(64, b'\0') + b'desc'.ljust(64, b'\0')
    record += struct.pack('<II', mon_id, cache_size)
    record = record.ljust(475, b'\0')
    if delete:
        fd, bd = b'', b''
    else:
        fd, bd = flow_def(bad == 'field', c32), build(bad == 'nostop', c32)
    flen = len(fd) + (64 if bad == 'count' else 0)
    hdr = struct.pack('<IIIIBB', cpm, 475, flen, len(bd), 1 if delete else 0, 1 if user_delete else 0)
    return hdr + record + fd + bd


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('name')
    ap.add_argument('id', type=int)
    ap.add_argument('out')
    ap.add_argument('--cache-size', type=int, default=0)
    ap.add_argument('--delete', action='store_true')
    ap.add_argument('--user-delete', action='store_true')
    ap.add_argument('--bad', choices=['count', 'field', 'nostop'])
    ap.add_argument('--counters32', action='store_true')
    a = ap.parse_args()
    with open(a.out, 'wb') as f:
        f.write(request(a.name, a.id, a.cache_size, 1, a.delete, a.user_delete, a.bad, a.counters32))


if __name__ == '__main__':
    main()
