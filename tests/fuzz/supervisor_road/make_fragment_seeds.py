"""Seeds of HZQ messages cut into AIPC fragments, from the supervisor test
encoders. Usage: make_fragment_seeds.py CORPUS_DIR"""
import os
import struct
import sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support', 'supervisor'))
import aipc, hzq
OUI = bytes([0x02, 0x5a, 0x3c])
HOST_MAC = bytes([0x02, 0x5a, 0x3d, 0, 0, 5])
SUP_MAC = bytes([0x02, 0x5a, 0x3d, 0, 0x99, 0])
SUP, HOST, DOMAIN = 0x0501, 0x0602, 5

def rec(b):
    return struct.pack('>H', len(b)) + b

def frames(msg, sizes, msg_id, reliable=True, order=None, seq0=1):
    out, at, off = [], 0, 0
    for i, n in enumerate(sizes):
        more = i + 1 < len(sizes)
        flags = (aipc.F_ACK_REQ if reliable else 0) | (aipc.F_MORE if more else 0)
        h = aipc.header(flags=flags, total_len=aipc.HDR_LEN + n, saddr=SUP, daddr=HOST, seq=seq0 + i,
                        msg_id=msg_id, offset=off, domain_id=DOMAIN)
        out.append(rec(aipc.frame(HOST_MAC, SUP_MAC, OUI, h + msg[at:at + n])))
        off += aipc.HDR_LEN + n
        at += n
    return list(reversed(out)) if order == 'reverse' else out

ping = hzq.build(HOST, SUP, hzq.OPC_PING, bytes(range(40)), token=7)
sample = hzq.build(HOST, SUP, hzq.OPC_SAMPLE, bytes(range(64)))
seeds = {
    'aipc_hzq_ping_two_fragments': frames(ping, [30, len(ping) - 30], 21),
    'aipc_hzq_ping_three_fragments': frames(ping, [20, 40, len(ping) - 60], 22),
    'aipc_hzq_sample_three_fragments_reversed': frames(sample, [44, 30, len(sample) - 74], 23, order='reverse'),
    'aipc_hzq_split_header': frames(sample, [10, len(sample) - 10], 24, reliable=False),
}
out = sys.argv[1]
for name, recs in seeds.items():
    open(f'{out}/{name}', 'wb').write(b''.join(recs))
