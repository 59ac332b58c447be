"""A host behind the uplink on one VLAN: on IFACE it answers ARP and ping for
IP in frames tagged VLAN, from MAC, until it is stopped."""
import sys

from scapy.all import ARP, Dot1Q, Ether, ICMP, IP, conf, sendp, sniff

iface, vlan, ip, mac = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
out = conf.L2socket(iface=iface)


def answer(p):
    if Dot1Q not in p or p[Dot1Q].vlan != vlan:
        return
    if ARP in p and p[ARP].op == 1 and p[ARP].pdst == ip:
        out.send(Ether(src=mac, dst=p[Ether].src) / Dot1Q(vlan=vlan) /
                 ARP(op=2, hwsrc=mac, psrc=ip, hwdst=p[ARP].hwsrc, pdst=p[ARP].psrc))
    elif IP in p and ICMP in p and p[IP].dst == ip and p[ICMP].type == 8:
        out.send(Ether(src=mac, dst=p[Ether].src) / Dot1Q(vlan=vlan) /
                 IP(src=ip, dst=p[IP].src) / ICMP(type=0, id=p[ICMP].id, seq=p[ICMP].seq) / p[ICMP].payload)


print("ready", flush=True)
sniff(iface=iface, prn=answer, store=False)
