"""Seeds of DHCP frames whose options run up to the last byte of the frame.
Usage: make_dhcp_seeds.py CORPUS_DIR"""
import struct
import sys

def csum(b):
    s = sum(struct.unpack('>%dH' % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff

def dhcp_frame(options, sport=68, dport=67):
    bootp = bytes([1, 1, 6, 0]) + struct.pack('>I', 0x3903f326) + bytes(4) + bytes(4) + bytes([192, 168, 1, 100]) \
        + bytes(8) + bytes([0x02, 0x11, 0x22, 0x33, 0x44, 0x55]) + bytes(10) + bytes(64) + bytes(128)
    assert len(bootp) == 236
    payload = bootp + bytes([0x63, 0x82, 0x53, 0x63]) + bytes(options)
    udp = struct.pack('>HHHH', sport, dport, 8 + len(payload), 0) + payload
    ip = struct.pack('>BBHHHBBH4s4s', 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0, bytes([0] * 4), bytes([255] * 4))
    ip = ip[:10] + struct.pack('>H', csum(ip)) + ip[12:]
    eth = b'\xff' * 6 + bytes([0x02, 0x11, 0x22, 0x33, 0x44, 0x55]) + b'\x08\x00'
    return eth + ip + udp

msg = [53, 1, 1]
seeds = {
    # Options that run up to the last byte of the frame, with no end option.
    'dhcp_options_end_on_msg_type': [55, 2, 1, 3] + msg,
    'dhcp_options_end_on_lease_time': msg + [51, 4, 0, 1, 0x51, 0x80],
    'dhcp_options_end_on_other': msg + [12, 5] + list(b'hostx'),
    'dhcp_options_end_on_pad': msg + [0, 0, 0],
    # The last option cut short: its code, or its code and length, ends the frame.
    'dhcp_options_code_last': msg + [12],
    'dhcp_options_length_last': msg + [51, 4],
    'dhcp_options_value_short': msg + [51, 4, 0, 1],
    'dhcp_options_lease_time_one_short': msg + [51, 4, 0, 1, 0x51],
    'dhcp_options_msg_type_value_missing': [12, 1, 0x61, 53, 1],
}
out = sys.argv[1]
for name, opts in seeds.items():
    f = dhcp_frame(opts)
    open(f'{out}/{name}', 'wb').write(bytes([0, 0]) + f)
    # The same frame with only its first half mapped: the decoder maps the rest.
    open(f'{out}/{name}_half_mapped', 'wb').write(bytes([0x80 | 64, 0]) + f)
