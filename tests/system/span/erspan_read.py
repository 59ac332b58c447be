#!/usr/bin/python3
"""Reads the ERSPAN frames of a capture with scapy's ERSPAN type II and III
layers: one line for each GRE frame from the given source MAC,
  II ver=V vlan=V cos=C t=T session=S index=I inner=HEX
  III ver=V bso=B t=T session=S d=D o=O [platf=P info1=N info2=N] inner=HEX
the inner frame as the capture holds it.

usage: erspan_read.py PCAP SOURCE_MAC
"""
import sys

from scapy.all import GRE, Ether, load_contrib, rdpcap

load_contrib("erspan")
from scapy.contrib.erspan import ERSPAN_II, ERSPAN_III, ERSPAN_PlatformSpecific  # noqa: E402


def raw(layer):
    return bytes(layer.original) if getattr(layer, "original", None) else bytes(layer)


def main():
    src = sys.argv[2].lower()
    for p in rdpcap(sys.argv[1]):
        if Ether not in p or p[Ether].src.lower() != src or GRE not in p:
            continue
        if ERSPAN_II in p:
            e = p[ERSPAN_II]
            print("II ver=%d vlan=%d cos=%d t=%d session=%d index=%d inner=%s" %
                  (e.ver, e.vlan, e.cos, e.t, e.session_id, e.index, raw(e.payload).hex()))
        elif ERSPAN_III in p:
            e = p[ERSPAN_III]
            extra, inner = "", e.payload
            if e.o and ERSPAN_PlatformSpecific in p:
                s = p[ERSPAN_PlatformSpecific]
                extra = " platf=%d info1=%d info2=%d" % (s.platf_id, s.info1, s.info2)
                inner = s.payload
            print("III ver=%d bso=%d t=%d session=%d d=%d o=%d%s inner=%s" %
                  (e.ver, e.bso, e.t, e.session_id, e.d, e.o, extra, raw(inner).hex()))


if __name__ == "__main__":
    main()
