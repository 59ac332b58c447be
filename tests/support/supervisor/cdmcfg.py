"""Configuration updates (CDM_CONFIG_UPDATE, opcode 235522) as the
supervisor sends them: VLAN objects of the VLAN component (SAP 167) and
port profiles and interface overrides carrying its VLAN items.

An update is a list of operations, each one word of comma-separated fields
(";" between operations in a scenario):

  vlan=ID[,type=T][,state=S]          VLAN object (type 1 user, state 1 active, 2 down)
  vlan-del=ID                         its delete
  pp=ID,name=NAME[,access=V][,native=V][,allowed=A-B:C...][,alias=TEXT]
                                      port profile (allowed: ranges joined by ":")
  pp-del=ID[,sap=S]                   its delete (S: the SAP of the object id, 489 by default;
                                      the port-configuration component's is 423)
  intf=IFINDEX[,access=V][,native=V][,allowed=...][,igmp-static=V/GROUP:V/GROUP...]
                                      (igmp-static: the interface's static IGMP groups,
                                      SAP 312, a group as dotted IPv4)
  intf-del=IFINDEX
  raw=OBJTYPE:ID:HEX                  an object whose SAP-167 blob is HEX as given
  pvlan=P,secs=A:B...[,count=N][,utype=U]
                                      private-VLAN association of primary P (SAP 180,
                                      user type 1); count: the secondaries' count word
  pvlan-del=P                         its delete
  pp/intf ...,host=P/S                private-VLAN host association (SAP 180 item, key 4)
  pp/intf ...,promis=P/A:B...         promiscuous mapping (key 5)
  pp/intf ...,pvallowed=A:B...        private-VLAN trunk allowed VLANs (key 2)
  pp/intf ...,pvtrunkmap=P/A:B...[+P/A:B...]
                                      promiscuous trunk mappings (key 1), one item each
  pvraw=OBJTYPE:ID:HEX                a profile (6) or association (1) whose SAP-180
                                      blob is HEX as given
  igmp=CFG                            IGMP snooping's global object (SAP 312): its word
  igmp-vlan=ID,cfg=CFG[,lmqi=N]       its per-VLAN object: the word and the last
                                      member query interval
  igmp-del=ID                         the per-VLAN object's delete (defaults again)
  vim=WORD                            the VIM global word (SAP 403)
  errdis=DETECT:RECOVER:INTERVAL      the error-disable settings (SAP 175, user type 2)
  pcnum=IFINDEX,owner=PP              a port channel's channel-number object (SAP 378, type 7):
                                      the channel interface IFINDEX belongs to profile PP
  pcnum-del=IFINDEX                   its delete
  lb=ALGO                             this host's port-channel load-balancing algorithm
                                      (the platform component, SAP 424, object type 7)
  vff=[VLANS][,gw=MAC]                the VFF global object (SAP 796): the VDP VLAN set
                                      (ranges joined by ":") and the fabric gateway MAC
  fwm=FLAGS[,age=N][,storm=N]         the forwarding manager's global object (SAP 602, TLV32):
                                      flags (bit 0 ageing set, 1 UUFB, 2 storm control,
                                      3 storm interval set), the MAC ageing time, the storm interval
  span=ID[,type=T][,rx=IF:IF...][,tx=...][,both=...][,rxvlan=V:V...][,txvlan=...][,bothvlan=...]
       [,rxpp=PP:PP...][,txpp=...][,dst=IF:IF...][,dstpp=PP...][,filter=A-B:C...]
       [,node=KIND/DIR/TYPE/ID+...][,erspan-id=N,dip=N,mtu=N,ttl=N,dscp=N,ipp=N,hdrver=N][,otype=T][,cut=N]
                                      a SPAN session (SAP 174, object type 2 or T): type 0
                                      local, 1 ERSPAN; interfaces by index; node: raw nodes;
                                      cut: the body without its last N bytes
  span-del=ID                         its delete
  acl=NAME,spec=FILE[,gid=G][,root=R][,flags=F]
                                      an access-list policy (SAP 351, object type 5 with the
                                      name as its string id): the rules of the JSON FILE
                                      ({"class", "rules": [{"ranges", "action"}]}) compiled by
                                      tests/support/hicuts into its nodes; the 18-byte header
                                      (type 0, statistics 1, rules, root R (5000 + G by default),
                                      the class's protocol, global id G (1 by default)), the
                                      TLV32 policy (flags: TLV 12) compressed behind its length.
                                      Faults: count=N (TLV 8), extra=N (added to the last size),
                                      nodata=1 (no TLV 11), corrupt=1 (a byte of the stream
                                      flipped), blob=HEX (the whole component as given),
                                      longname=1 (65 name bytes, no terminator)
  acl-del=NAME                        its delete
  aclerrdis=V                         the switch-wide error-disable command (SAP 351 global
                                      object, user type 1), set flag V

QoS objects of the QoS manager (SAP 377, object type 5 with the name as its
string id and the kind as its user type: 1 class map, 3 policy map, 5 the
statistics switch); the qk_qos_info TLV32 object compressed behind its length,
its policy nodes encoded by qosnode.py:
  qcmap=NAME,gid=G[,rtp=LO-HI][,acls=A:B]
                                      a class map: an RTP-port range filter (none: it
                                      matches everything), ACL names waiting at the head
                                      Faults: fcount=N (the filter count claimed), rcount=N
                                      (the range count claimed)
  qpmap=NAME,gid=G[,mark=C/DSCP+...][,police=C/NODE/CIR/BC+...]
                                      a policy map over class maps C (their global ids):
                                      DSCP marks, policers (bit/s, bytes, exceed dropped)
                                      Faults: nodes=N (the node count), extra=N (added to
                                      the last node's length), corrupt=1, blob=HEX
  qqcmap=NAME,gid=G,cos=N              a queuing class map (user type 2) of one CoS value
  qqpmap=NAME,gid=G,queue=C/BW/QLEN+...
                                      a queuing policy map (user type 4): per class map C its
                                      bandwidth share in percent and queue length
  qos-del=KIND:NAME                   its delete
QoS policy maps of a profile or interface override (SAP 377, TLV 1 the key,
TLV 2 the set flag, TLV 3 the name as 65 records):
  qosin=NAME (key 1), qosout= (2), queuein= (3), queueout= (4); "-" sends set flag 0

Access lists of a profile or interface override (SAP 351, one command each,
TLV 1 the key, TLV 2 the set flag, TLV 3 the 65-byte name as 65 records):
  ipin=NAME (key 1), ipout= (2), macin= (3), macout= (4), v6in= (5), v6out= (6),
  aclerr=V (key 7, set flag V); NAME "-" sends set flag 0 and no name;
  aclkey=K:NAME (a raw key K), aclkeylen2=1 (a key record of two bytes)
  nf=KIND:NAME:HEX                    a NetFlow object (SAP 306, object type 5, string id NAME,
                                      user type KIND: 1 monitor, 2 flow record, 3 exporter,
                                      4 timers) whose blob is HEX
  nf-del=KIND:NAME                    its delete

Port settings of a profile or interface override (SAP 423, 744 and 403):
  mode=M (switchport mode 1-5), admin=1|2, mtu=N, speed=N, duplex=N,
  mstorm=T:R, bstorm=T:R, ustorm=T:R (rate type, rate), trunkdyn=N,
  ctrlpin=SG, pktpin=SG, pin=SG[:BACKUP...], cap=V[:V...], bpdu=N,
  ip=FLAG:ADDR:MASK:GW (dotted), chan=MODE:SGTYPE (the port-channel manager's channel group,
  SAP 378: mode 2 on, 5 LACP active, 6 passive; sub-group type 0-4), bSAP=HEX (a raw blob of that SAP)

NetFlow monitors of a profile or interface override (SAP 306): nfin=NAME,
nfout=NAME (TLV 1 the direction, 2 input / 3 output; TLV 3 the set flag 1;
TLV 4 the name, one record per character of its 64).

Port security of a profile or interface override (SAP 191, one command blob
each, TLV 1 the command key):
  psen=1 (key 1), psmax=N[/VLAN] (key 2; several joined by ":"), psviol=M (key 3),
  psstatic=VLAN/MAC[:VLAN/MAC...] (key 4; the interface index is the object's),
  psaging=TYPE:TIME (keys 5 and 6), pssticky=V (key 7)
and its global object:
  psglobal=V / psglobal-del           TLV 23 the global word (learning stops while present);
                                      psglobal= (no value): the add with an empty blob

DHCP snooping (SAP 360; host-order values). Per-port policies of a profile or
interface override, one blob each (TLV 1 the policy type, 2 is_set, 3 rate,
4 interval):
  dtrust=S (type 1), drate=R[/S] (2), daitrust=S (3), dairate=R/I[/S] (4), ipsg=S (5)
  (S is_set, 1 by default), dstatic=IP/VLAN/MAC[/ACTION]+... (an interface's
  static bindings, type 12; ACTION 1 add by default)
and its global policies, one object each (object type 2, user type = the
policy type, id = the type):
  dsg=TYPE[,v=N][,v2=N,v3=N][,vlans=A-B:C][,act=A][,hex=HEX]
      types 6, 7, 8, 13, 15: TLV 1 the word v; 10: TLV 1-3 v, v2, v3; 9 and 11:
      TLV 1 the VLAN set, TLV 2 the action (no vlans: an empty blob); 14 and
      others: an empty blob; hex: the blob as given
  dsg-del=TYPE                        its delete

and of the segment component (SAP 311; the bridge-domain name is a string
object id, the group travels with its first octet last):

  bd=NAME,swbd=N[,segid=S][,flags=F][,group=A.B.C.D]
                                      bridge-domain object (flags: cfg_flags, default 9)
  bd-del=NAME
  udp=PORT / udp-del                  the VXLAN UDP port object
  gcfg=FLAGS[,mode=M] / gcfg-del      the global segment settings (flags, encapsulation mode)
  pp=...,seg=BD                       a profile's access segment

with its encapsulation profiles and service instances (segcfg.py).
Service chaining (SAP 753; TLV16, network order). Objects of object type 2,
the user type telling what they are, the id the index:
  vsnode=IDX[,nvlan=V][,swbd=N][,bd=NAME][,addr=A.B.C.D][,valid=V][,l3=M][,type=T]
        [,mtu=N][,fail=F][,l3port=N][,namelen=N]
                                      a service node (user type 1; valid 1 by default;
                                      bd: the VXLAN bridge-domain name, 128 records, its
                                      length word namelen (the name's length by default))
  vsnode-del=IDX                      its delete
  svcpath=IDX[,valid=V][,id=N][,ver=N][,svcs=VSN/TYPE/ID[/CLUSTER]:...][,nsvc=N]
                                      a service path (user type 7; nsvc: the count word)
  svcpath-del=IDX
  svcmap=ID,path=IDX[,v173=N]         a profile id's or interface index's path (user type 6)
  svcmap-del=ID
  svcidle=TCP:UDP:ICMP:L3:L2          the idle time-outs (user type 8)
  vnsraw=UTYPE:ID:HEX                 an object whose blob is HEX as given
and the items of a profile or interface override, one translate command each
(TLV 1 the key, 2 the value, 3-5 three 256-byte texts):
  vsn=B (key 4), org=B/NAME (key 5, NAME the third text)

Security-group tags (SAP 400, ztg.py). The per-port commands of a profile or
interface override, one blob each: sgt=N[/TRUST] (key 1, trust 0 by default),
ztgen=B (key 2, ZTG enable), ztgprop=B (key 5, propagate), ztgenf=B (key 6,
enforce), ztgkey=K/V[/SGT] (any key). The global objects (object type 2, id
and user type UT: 0 SXP enable (0 = on), 1 device tracking, 2 device SGT,
3 statistics enable): ztg=UT:V, ztg-del=UT, ztgraw=OTYPE:UT:HEX (a blob as
given, object type OTYPE). RBACLs (object type 5 with the name as string id,
user type 5) and tag-pair mappings (object type 5, id SGT << 16 | DGT, user
type 6):
  rbacl=NAME,rules=FILE[,root=R][,id=N]
                                      the rules of the JSON FILE ({"class",
                                      "rules": [{"ranges", "action"}]}) compiled by
                                      tests/support/hicuts; the nodes are its records
                                      behind their kind byte, the message (ztg.py)
                                      compressed behind its inflated length. Faults:
                                      len=N (the length word), corrupt=1, twice=1 (a
                                      second TLV 43), datalen=N (TLV 42), dims=N (the
                                      trie head's dimension count), blob=HEX (the data)
  rbacl-del=NAME                      its delete
  rbacl-map=SGT/DGT,acl=NAME          the pair's RBACL
  rbacl-map-del=SGT/DGT               its delete

The item messages are TLV16 arrays: TLV 1 the selector (1 access, 2
native, 3 allowed), TLV 2 / 3 the VLAN (u32), TLV 4 the 516-byte VLAN set
as the host keeps it (size word 512 little-endian, VLAN n = bit
0x80 >> n%8 of byte n/8). The private-VLAN association carries TLV 7 the
primary, TLV 8 the count and one TLV 9 per secondary, each a nested array
holding TLV 10; its items TLV 1 the key, TLV 2 / 3 primary and secondary
(u32), TLV 4 the set as above."""
import json
import os
import struct
import sys
import zlib

import segcfg
import ztg
from hzq import tlv16, tlv32

OPC_CONFIG_UPDATE = 235522
SAP_VLAN, SAP_ALIAS, SAP_PPM, SAP_CDM, SAP_IGMP, SAP_PVLAN = 167, 444, 489, 423, 312, 180
SAP_HSW_MGR, SAP_VIM, SAP_ETHPM, SAP_VFF, SAP_PCM, SAP_PLATFORM = 744, 403, 175, 796, 378, 424
SAP_FWM = 602
SAP_SPAN = 174
SAP_PSEC = 191
SAP_ACL = 351
SAP_QOS = 377
QOS_KEYS = (("qosin", 1), ("qosout", 2), ("queuein", 3), ("queueout", 4))
OID_POLICY = 5
ACL_KEYS = (("ipin", 1), ("ipout", 2), ("macin", 3), ("macout", 4), ("v6in", 5), ("v6out", 6))
SAP_NF = 306
SAP_DHCPS = 360
SAP_VNS = 753
SAP_ZTG = ztg.SAP_ZTG
OID_BD, OID_GLOBAL, OID_INTF, OID_PROFILE, OID_CHANNEL = 1, 2, 3, 6, 7
UT_UDP_PORT, UT_GLOBAL = 3, 4
OP_ADD, OP_DEL = 1, 2
NOT_TAKEN = 0x419E0006


def be32(v):
    return struct.pack(">I", v)


def oid(obj_type, sap, ident, user_type=0):
    return tlv16([(27, bytes([0, user_type, 0, obj_type])), (28, be32(sap)), (11, be32(ident))])


def blob(sap, data):
    return tlv32([(2, be32(sap)), (13, data)])


def app_info(blobs):
    return tlv32([(20, be32(len(blobs)))] + [(21, b) for b in blobs])


def vlan_set(vlans):
    bits = bytearray(512)
    for v in vlans:
        bits[v // 8] |= 0x80 >> (v % 8)
    return struct.pack("<I", 512) + bytes(bits)


def access_item(vlan):
    return tlv16([(1, b"\x01"), (2, be32(vlan))])


def native_item(vlan):
    return tlv16([(1, b"\x02"), (3, be32(vlan))])


def allowed_item(vlans):
    return tlv16([(1, b"\x03"), (4, vlan_set(vlans))])


def pvlan_assoc(primary, secs, count=None):
    recs = [(7, be32(primary)), (8, be32(len(secs) if count is None else count))]
    return tlv16(recs + [(9, tlv16([(10, be32(v))])) for v in secs])


def pvlan_host_item(primary, secondary):
    return tlv16([(1, b"\x04"), (2, be32(primary)), (3, be32(secondary))])


def pvlan_promis_item(primary, secs):
    return tlv16([(1, b"\x05"), (2, be32(primary)), (4, vlan_set(secs))])


def pvlan_trunk_map_item(primary, secs):
    return tlv16([(1, b"\x01"), (2, be32(primary)), (4, vlan_set(secs))])


def pvlan_allowed_item(vlans):
    return tlv16([(1, b"\x02"), (4, vlan_set(vlans))])


def pvlan_items(f):
    out = []
    for group in filter(None, f.get("pvtrunkmap", "").split("+")):
        p, _, secs = group.partition("/")
        out.append(pvlan_trunk_map_item(int(p, 0), ranges(secs)))
    if "pvallowed" in f:
        out.append(pvlan_allowed_item(ranges(f["pvallowed"])))
    if "host" in f:
        p, _, sec = f["host"].partition("/")
        out.append(pvlan_host_item(int(p, 0), int(sec, 0)))
    if "promis" in f:
        p, _, secs = f["promis"].partition("/")
        out.append(pvlan_promis_item(int(p, 0), ranges(secs)))
    return [blob(SAP_PVLAN, i) for i in out]


def vlan_obj(vtype=1, state=1):
    return tlv16([(5, bytes([vtype])), (6, bytes([state]))])


def ranges(text):
    out = []
    for part in text.split(":"):
        a, _, b = part.partition("-")
        out += range(int(a), int(b or a) + 1)
    return out


def items(f):
    out = []
    if "access" in f:
        out.append(access_item(int(f["access"], 0)))
    if "native" in f:
        out.append(native_item(int(f["native"], 0)))
    if "allowed" in f:
        out.append(allowed_item(ranges(f["allowed"])))
    return out


def ipv4(text):
    return be32(struct.unpack(">I", bytes(int(o) for o in text.split(".")))[0])


def port_items(f):
    """The (SAP, blob data) of the port settings among the fields."""
    out = []
    key = lambda k: (1, bytes([k]))
    u8 = lambda v: bytes([int(v, 0) & 0xFF])
    simple = [("mode", 1, 2, u8), ("admin", 2, 5, u8), ("mtu", 4, 3, lambda v: be32(int(v, 0))),
              ("speed", 5, 4, lambda v: be32(int(v, 0))), ("duplex", 6, 4, u8), ("trunkdyn", 10, 5, u8)]
    for name, k, t, enc in simple:
        if name in f:
            out.append((SAP_CDM, tlv16([key(k), (t, enc(f[name]))])))
    for name, k in (("mstorm", 7), ("bstorm", 8), ("ustorm", 9)):
        if name in f:
            rtype, rate = f[name].split(":")
            out.append((SAP_CDM, tlv16([key(k), (6, u8(rtype)), (7, struct.pack("<Q", int(rate, 0)))])))
    for name, k in (("ctrlpin", 1), ("pktpin", 2)):
        if name in f:
            out.append((SAP_HSW_MGR, tlv16([key(k), (2, u8(f[name]))])))
    if "pin" in f:
        ids = [int(x, 0) for x in f["pin"].split(":")]
        out.append((SAP_VIM, tlv16([key(1), (3, bytes([ids[0]])), (4, bytes([len(ids) - 1]))] +
                                   [(5, bytes([b])) for b in ids[1:]])))
    if "cap" in f:
        for v in f["cap"].split(":"):
            out.append((SAP_VIM, tlv16([key(2), (2, u8(v))])))
    if "bpdu" in f:
        out.append((SAP_VIM, tlv16([key(5), (17, be32(int(f["bpdu"], 0)))])))
    if "chan" in f:
        mode, _, sg_type = f["chan"].partition(":")
        out.append((SAP_PCM, tlv16([key(1), (2, u8(mode)), (3, u8(sg_type or "0"))])))
    if "ip" in f:
        flag, addr, mask, gw = f["ip"].split(":")
        out.append((SAP_VIM, tlv16([key(4), (13, be32(int(flag, 0))), (14, ipv4(addr)), (15, ipv4(mask)),
                                    (16, ipv4(gw))])))
    out += psec_items(f)
    out += acl_items(f)
    out += qos_items(f)
    out += dhcps_items(f)
    out += vns_items(f)
    for k, v in f.items():
        if k.startswith("b") and k[1:].isdigit():
            out.append((int(k[1:]), bytes.fromhex(v)))
    return out


def nf_items(f):
    """The NetFlow monitor items (SAP 306) among the fields."""
    out = []
    for name, direction in (("nfin", 2), ("nfout", 3)):
        if name in f:
            mon = f[name].encode()[:63].ljust(64, b"\0")
            out.append((SAP_NF, tlv16([(1, be32(direction)), (2, be32(0)), (3, b"\x01")] +
                                      [(4, bytes([c])) for c in mon])))
    return out


def ztg_items(f):
    """The security-group per-port command blobs (SAP 400) among the fields."""
    out = []
    if "sgt" in f:
        sgt, _, trust = f["sgt"].partition("/")
        out.append((SAP_ZTG, ztg.port_cmd(ztg.KEY_SGT, int(trust or "0", 0), int(sgt, 0))))
    for name, key in (("ztgen", ztg.KEY_ENABLE), ("ztgprop", ztg.KEY_PROPAGATE), ("ztgenf", ztg.KEY_ENFORCE)):
        if name in f:
            out.append((SAP_ZTG, ztg.port_cmd(key, int(f[name], 0))))
    if "ztgkey" in f:
        parts = [int(x, 0) for x in f["ztgkey"].split("/")]
        out.append((SAP_ZTG, ztg.port_cmd(parts[0], parts[1], parts[2] if len(parts) > 2 else 0)))
    return out


def le32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def dhcps_items(f):
    """The DHCP snooping per-port blobs (SAP 360) among the fields."""
    out = []

    def policy(ptype, is_set="1", rate="0", interval="0"):
        return (SAP_DHCPS, tlv16([(1, le32(ptype)), (2, bytes([int(is_set, 0) & 0xFF])), (3, le32(int(rate, 0))),
                                  (4, le32(int(interval, 0)))]))
    if "dtrust" in f:
        out.append(policy(1, f["dtrust"]))
    if "drate" in f:
        r, _, st = f["drate"].partition("/")
        out.append(policy(2, st or "1", r))
    if "daitrust" in f:
        out.append(policy(3, f["daitrust"]))
    if "dairate" in f:
        parts = f["dairate"].split("/")
        out.append(policy(4, parts[2] if len(parts) > 2 else "1", parts[0], parts[1] if len(parts) > 1 else "0"))
    if "ipsg" in f:
        out.append(policy(5, f["ipsg"]))
    if "dstatic" in f:
        ents = []
        for one in (x for x in f["dstatic"].split("+") if x):
            fields = one.split("/")
            ip, vlan, mac = fields[0], int(fields[1], 0), bytes.fromhex(fields[2].replace("-", "").replace(":", ""))
            action = int(fields[3], 0) if len(fields) > 3 else 1
            ents.append((7, tlv16([(1, bytes(int(x) for x in ip.split("."))), (2, struct.pack("<H", vlan))] +
                                  [(3, bytes([b])) for b in mac] + [(4, le32(action))])))
        out.append((SAP_DHCPS, tlv16([(1, le32(12)), (5, le32(int(f["intf"], 0))), (6, le32(len(ents)))] + ents)))
    return out


def dhcps_global(f):
    """A DHCP snooping global policy's blob data."""
    t = int(f["dsg"], 0)
    if "hex" in f:
        return bytes.fromhex(f["hex"])
    if t in (6, 7, 8, 13, 15):
        return tlv16([(1, le32(int(f.get("v", "0"), 0)))])
    if t == 10:
        return tlv16([(1, le32(int(f.get("v", "0"), 0))), (2, le32(int(f.get("v2", "0"), 0))),
                      (3, le32(int(f.get("v3", "0"), 0)))])
    if t in (9, 11) and "vlans" in f:
        return tlv16([(1, vlan_set(ranges(f["vlans"]))), (2, le32(int(f.get("act", "0"), 0)))])
    return b""


def psec_items(f, ifindex=0):
    """The port-security command blobs (SAP 191) among the fields."""
    out = []
    key = lambda k: (1, bytes([k]))
    u8 = lambda v: bytes([int(v, 0) & 0xFF])
    if "psen" in f:
        out.append((SAP_PSEC, tlv16([key(1), (2, u8(f["psen"]))])))
    if "psmax" in f:
        for one in f["psmax"].split(":"):
            n, _, vlan = one.partition("/")
            out.append((SAP_PSEC, tlv16([key(2), (3, be32(int(n, 0))), (4, be32(int(vlan or "0", 0)))])))
    if "psviol" in f:
        out.append((SAP_PSEC, tlv16([key(3), (5, u8(f["psviol"]))])))
    if "psstatic" in f:
        macs = []
        for one in (x for x in f["psstatic"].split(":") if x):
            vlan, _, mac = one.partition("/")
            m = bytes.fromhex(mac.replace("-", ""))
            macs.append((20, tlv16([(21, be32(int(vlan, 0)))] + [(22, bytes([b])) for b in m])))
        out.append((SAP_PSEC, tlv16([key(4), (18, be32(int(f.get("intf", str(ifindex)), 0))),
                                     (19, be32(len(macs)))] + macs)))
    if "psaging" in f:
        t, _, minutes = f["psaging"].partition(":")
        out.append((SAP_PSEC, tlv16([key(5), (26, u8(t))])))
        out.append((SAP_PSEC, tlv16([key(6), (27, be32(int(minutes or "0", 0)))])))
    if "pssticky" in f:
        out.append((SAP_PSEC, tlv16([key(7), (28, u8(f["pssticky"]))])))
    return out


def acl_name_records(name, tlv_type, longname=False):
    raw = name.encode()
    raw = (raw * 65)[:65] if longname else raw[:64].ljust(65, b"\0")
    return [(tlv_type, bytes([b])) for b in raw]


def acl_cmd(key, is_set, name):
    return tlv16([(1, bytes([key])), (2, bytes([is_set]))] + (acl_name_records(name, 3) if name is not None else []))


def acl_items(f):
    """The access-list commands (SAP 351) of a profile or interface."""
    out = []
    for name, key in ACL_KEYS:
        if name in f:
            out.append((SAP_ACL, acl_cmd(key, 0, None) if f[name] == "-" else acl_cmd(key, 1, f[name])))
    if "aclerr" in f:
        out.append((SAP_ACL, acl_cmd(7, int(f["aclerr"], 0), None)))
    if "aclkey" in f:
        k, _, name = f["aclkey"].partition(":")
        out.append((SAP_ACL, acl_cmd(int(k, 0), 1, name)))
    if "aclkeylen2" in f:
        out.append((SAP_ACL, tlv16([(1, b"\x01\x00"), (2, b"\x01")] + acl_name_records("x", 3))))
    return out


def qos_items(f):
    """The QoS policy-map names (SAP 377) of a profile or interface."""
    out = []
    for name, key in QOS_KEYS:
        if name in f:
            rec = [(1, bytes([key])), (2, bytes([0 if f[name] == "-" else 1]))]
            if f[name] != "-":
                rec += acl_name_records(f[name], 3)
            out.append((SAP_QOS, tlv16(rec)))
    return out


def qos_object(f, kind):
    """The SAP 377 component of a class map or policy map."""
    if "blob" in f:
        return bytes.fromhex(f["blob"])
    import qosnode as q
    name = f.get("qcmap") or f.get("qqcmap") if kind in (1, 2) else f.get("qpmap") or f.get("qqpmap")
    gid = int(f["gid"], 0)
    acls = [a for a in f.get("acls", "").split(":") if a]
    nodes, node_ids, classes = [], [], []
    if kind in (1, 2):
        filters = []
        if "cos" in f:
            filters.append(q.queue_filter(int(f["cos"], 0)))
        if "rtp" in f:
            lo, hi = (int(x, 0) for x in f["rtp"].split("-"))
            filters.append(q.range_filter(9, [(lo, hi)], int(f["rcount"], 0) if "rcount" in f else None))
        data = b"".join(a.encode()[:64].ljust(65, b"\0") for a in acls) + \
            q.classmap(2 if filters else 0, filters, int(f["fcount"], 0) if "fcount" in f else None)
    else:
        groups = []
        for m in filter(None, f.get("mark", "").split("+")):
            c, dscp = (int(x, 0) for x in m.split("/"))
            classes.append(c)
            groups.append(q.group(c, 0, [q.set_action(0, dscp)]))
        for p in filter(None, f.get("police", "").split("+")):
            c, node, cir, bc = (int(x, 0) for x in p.split("/"))
            classes.append(c)
            nodes.append(q.policer(cir, cir, bc, bc, 3, 1, 2))
            node_ids.append(node)
            groups.append(q.group(c, node, []))
        for m in filter(None, f.get("queue", "").split("+")):
            c, bw, ql = (int(x, 0) for x in m.split("/"))
            classes.append(c)
            groups.append(q.group(c, 0, [q.bandwidth(bw), q.queue_limit(ql)]))
        nodes.append(q.policy(groups))
        node_ids.append(gid)
        data = b"".join(nodes)
    sizes = [len(n) for n in nodes]
    if sizes and "extra" in f:
        sizes[-1] += int(f["extra"], 0)
    count = int(f.get("nodes", str(len(nodes))), 0)
    recs = [(18, be32(gid)), (8, bytes([1 if kind in (2, 4) else 0]))] + [(15, bytes([b])) for b in name.encode()[:40].ljust(41, b"\0")]
    recs += [(9, struct.pack(">H", count)), (10, struct.pack(">H", len(data)))]
    recs += [(11, struct.pack(">H", v)) for v in (sizes + [0] * 64)[:64]]
    recs += [(17, be32(v)) for v in (node_ids + [0] * 64)[:64]]
    recs += [(12, be32(v)) for v in (classes + [0] * 64)[:64]]
    recs += [(13, bytes([len(classes)])), (19, bytes([len(acls)])), (16, data)]
    plain = tlv32(recs)
    z = bytearray(zlib.compress(plain))
    if f.get("corrupt") == "1":
        z[len(z) // 2] ^= 0xFF
    return be32(len(plain)) + bytes(z)


def hicuts():
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, os.path.join(here, "..", "hicuts"))
    import hicuts as h
    return h


def acl_policy(f):
    """The SAP 351 component of an access-list policy."""
    if "blob" in f:
        return bytes.fromhex(f["blob"])
    h = hicuts()
    with open(f["spec"]) as fh:
        spec = json.load(fh)
    cls = spec["class"]
    rules = [h.Rule([tuple(r) for r in x["ranges"]], x["action"], 1000 + i, x.get("log", 0))
             for i, x in enumerate(spec["rules"])]
    trie = h.Trie(rules, cls)
    gid = int(f.get("gid", "1"), 0)
    root = int(f.get("root", str(5000 + gid)), 0)
    # The nodes: each record behind its 8-byte ACL id and spare word.
    nodes = [r[8:] for r in h.records(trie, 0)]
    data = struct.pack(">IBIIBI", 0, 1, len(rules), root, h.CLASSES[cls]["proto"], gid) + b"".join(nodes)
    sizes = [len(n) for n in nodes] + [0] * (256 - len(nodes))
    sizes[len(nodes) - 1] += int(f.get("extra", "0"), 0)
    count = int(f.get("count", str(len(nodes))), 0)
    recs = [(5, b"\0")] + acl_name_records(f["acl"], 6, f.get("longname") == "1")
    recs += [(12, bytes([int(f.get("flags", "0"), 0)])), (7, struct.pack("<H", 0)), (8, struct.pack("<H", count))]
    recs += [(9, struct.pack(">H", v)) for v in sizes]
    recs += [(10, struct.pack("<I", len(data)))]
    if f.get("nodata") != "1":
        recs.append((11, data))
    plain = tlv32(recs)
    z = bytearray(zlib.compress(plain))
    if f.get("corrupt") == "1":
        z[len(z) // 2] ^= 0xFF
    return be32(len(plain)) + bytes(z)


def rbacl_object(f):
    """The SAP 400 data of an RBACL object."""
    if "blob" in f:
        return bytes.fromhex(f["blob"])
    h = hicuts()
    with open(f["rules"]) as fh:
        acl = json.load(fh)
    cls = acl["class"]
    rules = [h.Rule([tuple(r) for r in x["ranges"]], x["action"], 1000 + i, x.get("log", 0))
             for i, x in enumerate(acl["rules"])]
    trie = h.Trie(rules, cls)
    # Each record behind its 8-byte ACL id and spare word: the kind byte and
    # the TLV list are the RBACL's node blob.
    nodes = [r[8:] for r in h.records(trie, 0)]
    if "dims" in f:
        # The head's dimension count (TLV 14) as given.
        head = bytearray(nodes[0])
        n = struct.unpack(">I", head[1:5])[0]
        pos = 5
        for _ in range(n):
            t, ln = struct.unpack(">HH", head[pos:pos + 4])
            if t == 14:
                head[pos + 4:pos + 6] = struct.pack(">H", int(f["dims"], 0))
            pos += 4 + ln
        nodes[0] = bytes(head)
    plain = ztg.rbacl_message(f["rbacl"], nodes, len(rules), int(f.get("root", "4001"), 0), int(f.get("id", "1"), 0),
                              int(f["datalen"], 0) if "datalen" in f else None, f.get("twice") == "1")
    return ztg.rbacl_payload(plain, int(f["len"], 0) if "len" in f else None, f.get("corrupt") == "1")


def igmp_static(text):
    """The static groups of an interface: VLAN/GROUP pairs joined by ":"."""
    groups = []
    for pair in text.split(":"):
        vlan, _, group = pair.partition("/")
        ip = struct.unpack(">I", bytes(int(x) for x in group.split(".")))[0]
        groups.append((4, tlv32([(5, be32(int(vlan, 0))), (6, be32(ip))])))
    return tlv32([(3, be32(len(groups)))] + groups)


def oid_str(obj_type, sap, ident, user_type=0):
    return tlv16([(27, bytes([0, user_type, 1, obj_type])), (28, be32(sap)), (11, ident.encode() + b"\0")])


def bd_obj(f):
    grp = bytes(reversed([int(x) for x in f.get("group", "0.0.0.0").split(".")]))
    return tlv16([(32, f["bd"].encode() + b"\0"), (2, be32(int(f.get("swbd", "0"), 0))),
                  (11, be32(int(f.get("segid", "0"), 0))), (12, grp), (15, be32(int(f.get("flags", "9"), 0)))])


def seg_op(f, seq):
    """A segment object's operation, or None for other words."""
    first = next(iter(f), "")
    if first == "bd":
        return operation(OP_ADD, oid_str(OID_BD, segcfg.SAP_SEG, f["bd"]), seq, blob(segcfg.SAP_SEG, bd_obj(f)))
    if first == "bd-del":
        return operation(OP_DEL, oid_str(OID_BD, segcfg.SAP_SEG, f["bd-del"]), seq, b"")
    if first == "udp":
        return operation(OP_ADD, oid_str(OID_GLOBAL, segcfg.SAP_SEG, "udp", UT_UDP_PORT), seq,
                         blob(segcfg.SAP_SEG, tlv16([(33, be32(int(f["udp"], 0)))])))
    if first == "udp-del":
        return operation(OP_DEL, oid_str(OID_GLOBAL, segcfg.SAP_SEG, "udp", UT_UDP_PORT), seq, b"")
    if first == "gcfg":
        return operation(OP_ADD, oid_str(OID_GLOBAL, segcfg.SAP_SEG, "global", UT_GLOBAL), seq,
                         blob(segcfg.SAP_SEG, tlv16([(15, be32(int(f["gcfg"], 0))), (29, be32(int(f.get("mode", "0"), 0)))])))
    if first == "gcfg-del":
        return operation(OP_DEL, oid_str(OID_GLOBAL, segcfg.SAP_SEG, "global", UT_GLOBAL), seq, b"")
    return None


def be16(v):
    return struct.pack(">H", v & 0xFFFF)


def vns_text(text):
    return text.encode()[:256].ljust(256, b"\0")


def vns_items(f):
    """The service-chaining translate commands (SAP 753) among the fields."""
    out = []

    def cmd(key, value, name=""):
        return (SAP_VNS, tlv16([(1, bytes([key])), (2, bytes([value & 0xFF])), (3, vns_text("")), (4, vns_text("")),
                                (5, vns_text(name))]))
    if "vsn" in f:
        out.append(cmd(4, int(f["vsn"], 0)))
    if "org" in f:
        v, _, name = f["org"].partition("/")
        out.append(cmd(5, int(v, 0), name))
    return out


def vns_node(f):
    """A service node's message."""
    name = f.get("bd", "").encode()
    u8 = lambda k, d="0": bytes([int(f.get(k, d), 0) & 0xFF])
    return tlv16([(0, be16(int(f["vsnode"], 0))), (2, be16(int(f.get("nvlan", "0"), 0))),
                  (144, be32(int(f.get("swbd", "0"), 0))), (146, be16(int(f.get("namelen", str(len(name))), 0)))] +
                 [(145, bytes([b])) for b in name[:128].ljust(128, b"\0")] +
                 [(3, ipv4(f.get("addr", "0.0.0.0"))), (40, u8("fail")), (1, u8("valid", "1")), (172, u8("tcpcheck")),
                  (181, u8("fragcheck")), (82, u8("type")), (104, u8("l3")), (105, be16(int(f.get("l3port", "0"), 0))),
                  (182, be16(int(f.get("mtu", "1500"), 0))), (170, u8("bypass"))])


def vns_path(f):
    """A service path's message."""
    svcs = []
    for one in filter(None, f.get("svcs", "").split(":")):
        parts = [int(x, 0) for x in one.split("/")]
        vsn, ptype, pid = parts[:3]
        cluster = parts[3] if len(parts) > 3 else 0
        svcs.append((117, tlv16([(132, bytes([cluster])), (91, be16(vsn)), (108, be32(ptype)), (110, be32(pid))])))
    u8 = lambda k, d="0": bytes([int(f.get(k, d), 0) & 0xFF])
    return tlv16([(91, be16(int(f["svcpath"], 0))), (130, u8("valid", "1")), (156, u8("ver")),
                  (129, be32(int(f.get("id", "0"), 0))), (131, u8("isvsn", "1")),
                  (125, bytes([int(f.get("nsvc", str(len(svcs))), 0) & 0xFF])), (171, u8("zfw")), (184, u8("sgw"))] +
                 svcs)


def vns_op(f, seq):
    """A service-chaining object's operation, or None for other words."""
    first = next(iter(f), "")
    g = lambda ut, ident: oid(OID_GLOBAL, SAP_VNS, ident, ut)
    if first == "vsnode":
        return operation(OP_ADD, g(1, int(f["vsnode"], 0)), seq, blob(SAP_VNS, vns_node(f)))
    if first == "vsnode-del":
        return operation(OP_DEL, g(1, int(f["vsnode-del"], 0)), seq, b"")
    if first == "svcpath":
        return operation(OP_ADD, g(7, int(f["svcpath"], 0)), seq, blob(SAP_VNS, vns_path(f)))
    if first == "svcpath-del":
        return operation(OP_DEL, g(7, int(f["svcpath-del"], 0)), seq, b"")
    if first == "svcmap":
        ident = int(f["svcmap"], 0)
        data = tlv16([(129, be32(ident)), (173, be32(int(f.get("v173", "0"), 0))), (133, be16(int(f["path"], 0)))])
        return operation(OP_ADD, g(6, ident), seq, blob(SAP_VNS, data))
    if first == "svcmap-del":
        return operation(OP_DEL, g(6, int(f["svcmap-del"], 0)), seq, b"")
    if first == "svcidle":
        vals = [int(x, 0) for x in f["svcidle"].split(":")]
        return operation(OP_ADD, g(8, 1), seq, blob(SAP_VNS, tlv16([(190 + i, be16(v)) for i, v in enumerate(vals)])))
    if first == "vnsraw":
        ut, ident, data = f["vnsraw"].split(":")
        return operation(OP_ADD, g(int(ut, 0), int(ident, 0)), seq, blob(SAP_VNS, bytes.fromhex(data)))
    return None


def md5(seq):
    return bytes((seq * 16 + i) & 0xFF for i in range(16))


def operation(cmd, oid_tlv, seq, data):
    return tlv32([(6, bytes([cmd])), (7, oid_tlv), (19, md5(seq)), (24, data)])


def parse_op(word):
    f = {}
    for kv in word.split(","):
        k, _, v = kv.partition("=")
        f[k] = v
    return f


def build_op(word, seq):
    f = parse_op(word)
    seg = segcfg.build_op(f, seq, operation, blob)
    if seg is None:
        seg = seg_op(f, seq)
    if seg is None:
        seg = vns_op(f, seq)
    if seg is not None:
        return seg
    if "vlan" in f:
        return operation(OP_ADD, oid(OID_BD, SAP_VLAN, int(f["vlan"], 0)), seq,
                         blob(SAP_VLAN, vlan_obj(int(f.get("type", "1"), 0), int(f.get("state", "1"), 0))))
    if "vlan-del" in f:
        return operation(OP_DEL, oid(OID_BD, SAP_VLAN, int(f["vlan-del"], 0)), seq, b"")
    if "pp" in f:
        pp = int(f["pp"], 0)
        name = f.get("name", "pp%d" % pp).encode() + b"\0"
        blobs = ([blob(SAP_VLAN, i) for i in items(f)] + [blob(segcfg.SAP_SEG, i) for i in segcfg.pp_items(f)] +
                 pvlan_items(f) + [blob(sap, d) for sap, d in port_items(f) + nf_items(f) + ztg_items(f)])
        if "seg" in f:
            blobs.append(blob(segcfg.SAP_SEG, tlv16([(31, b"\x01"), (32, f["seg"].encode() + b"\0")])))
        if "alias" in f:
            blobs.append(blob(SAP_ALIAS, tlv16([(3, b"\x00"), (2, f["alias"].encode() + b"\0")])))
        return operation(OP_ADD, oid(OID_PROFILE, SAP_ALIAS, pp), seq,
                         tlv32([(22, name), (3, be32(pp)), (23, app_info(blobs))]))
    if "pp-del" in f:
        return operation(OP_DEL, oid(OID_PROFILE, int(f.get("sap", str(SAP_PPM)), 0), int(f["pp-del"], 0)), seq, b"")
    if "intf" in f:
        ifx = int(f["intf"], 0)
        blobs = ([blob(SAP_VLAN, i) for i in items(f)] + pvlan_items(f) +
                 [blob(sap, d) for sap, d in port_items(f) + nf_items(f) + ztg_items(f)])
        if "igmp-static" in f:
            blobs.append(blob(SAP_IGMP, igmp_static(f["igmp-static"])))
        return operation(OP_ADD, oid(OID_INTF, SAP_CDM, ifx), seq, tlv32([(3, be32(ifx)), (23, app_info(blobs))]))
    if "intf-del" in f:
        return operation(OP_DEL, oid(OID_INTF, SAP_CDM, int(f["intf-del"], 0)), seq, b"")
    if "ztg" in f:
        ut, v = (int(x, 0) for x in f["ztg"].split(":"))
        return operation(OP_ADD, oid(OID_GLOBAL, SAP_ZTG, ut, ut), seq, blob(SAP_ZTG, ztg.global_object(ut, v)))
    if "ztg-del" in f:
        ut = int(f["ztg-del"], 0)
        return operation(OP_DEL, oid(OID_GLOBAL, SAP_ZTG, ut, ut), seq, b"")
    if "rbacl" in f:
        return operation(OP_ADD, oid_str(OID_POLICY, SAP_ZTG, f["rbacl"], ztg.UT_RBACL), seq,
                         blob(SAP_ZTG, rbacl_object(f)))
    if "rbacl-del" in f:
        return operation(OP_DEL, oid_str(OID_POLICY, SAP_ZTG, f["rbacl-del"], ztg.UT_RBACL), seq, b"")
    if "rbacl-map" in f:
        sgt, dgt = (int(x, 0) for x in f["rbacl-map"].split("/"))
        return operation(OP_ADD, oid(OID_POLICY, SAP_ZTG, sgt << 16 | dgt, ztg.UT_RBACL_MAPPING), seq,
                         blob(SAP_ZTG, ztg.rbacl_mapping(sgt, dgt, f.get("acl", ""))))
    if "rbacl-map-del" in f:
        sgt, dgt = (int(x, 0) for x in f["rbacl-map-del"].split("/"))
        return operation(OP_DEL, oid(OID_POLICY, SAP_ZTG, sgt << 16 | dgt, ztg.UT_RBACL_MAPPING), seq, b"")
    if "ztgraw" in f:
        otype, ut, data = f["ztgraw"].split(":")
        return operation(OP_ADD, oid(int(otype, 0), SAP_ZTG, int(ut, 0), int(ut, 0)), seq,
                         blob(SAP_ZTG, bytes.fromhex(data)))
    if "igmp" in f:
        return operation(OP_ADD, oid(OID_GLOBAL, SAP_IGMP, 0), seq,
                         blob(SAP_IGMP, tlv32([(0, be32(int(f["igmp"], 0)))])))
    if "igmp-vlan" in f:
        data = tlv32([(1, be32(int(f.get("cfg", "0"), 0))), (2, struct.pack(">H", int(f.get("lmqi", "0"), 0)))])
        return operation(OP_ADD, oid(OID_BD, SAP_IGMP, int(f["igmp-vlan"], 0)), seq, blob(SAP_IGMP, data))
    if "igmp-del" in f:
        return operation(OP_DEL, oid(OID_BD, SAP_IGMP, int(f["igmp-del"], 0)), seq, b"")
    if "dsg" in f:
        t = int(f["dsg"], 0)
        return operation(OP_ADD, oid(OID_GLOBAL, SAP_DHCPS, t, t), seq, blob(SAP_DHCPS, dhcps_global(f)))
    if "dsg-del" in f:
        t = int(f["dsg-del"], 0)
        return operation(OP_DEL, oid(OID_GLOBAL, SAP_DHCPS, t, t), seq, b"")
    if "psglobal" in f:
        data = tlv16([(23, be32(int(f["psglobal"], 0)))]) if f["psglobal"] else b""
        return operation(OP_ADD, oid(OID_GLOBAL, SAP_PSEC, 1), seq, blob(SAP_PSEC, data))
    if "psglobal-del" in f:
        return operation(OP_DEL, oid(OID_GLOBAL, SAP_PSEC, 1), seq, b"")
    if "vim" in f:
        return operation(OP_ADD, oid(OID_GLOBAL, SAP_VIM, 1), seq,
                         blob(SAP_VIM, tlv16([(12, be32(int(f["vim"], 0)))])))
    if "pcnum" in f:
        return operation(OP_ADD, oid(OID_CHANNEL, SAP_PCM, int(f["pcnum"], 0)), seq,
                         blob(SAP_PCM, tlv16([(5, be32(int(f["owner"], 0)))])))
    if "pcnum-del" in f:
        return operation(OP_DEL, oid(OID_CHANNEL, SAP_PCM, int(f["pcnum-del"], 0)), seq, b"")
    if "lb" in f:
        return operation(OP_ADD, oid(OID_CHANNEL, SAP_PLATFORM, 1), seq,
                         blob(SAP_PLATFORM, tlv16([(18, be32(int(f["lb"], 0)))])))
    if "errdis" in f:
        det, rec, intv = (int(x, 0) for x in f["errdis"].split(":"))
        return operation(OP_ADD, oid(OID_GLOBAL, SAP_ETHPM, 1, 2), seq,
                         blob(SAP_ETHPM, tlv16([(1, be32(det)), (2, be32(rec)), (3, be32(intv))])))
    if "vff" in f:
        gw = bytes.fromhex(f["gw"].replace(":", "")) if "gw" in f else bytes(6)
        data = tlv16([(0, be32(2 if "gw" in f else 0)), (1, gw), (2, vlan_set(ranges(f["vff"]) if f["vff"] else []))])
        return operation(OP_ADD, oid(OID_GLOBAL, SAP_VFF, 1), seq, blob(SAP_VFF, data))
    if "fwm" in f:
        data = tlv32([(0, be32(int(f["fwm"], 0))), (1, be32(int(f.get("age", "0"), 0))),
                      (2, be32(int(f.get("storm", "0"), 0)))])
        return operation(OP_ADD, oid(OID_GLOBAL, SAP_FWM, 1), seq, blob(SAP_FWM, data))
    if "raw" in f:
        obj_type, ident, data = f["raw"].split(":")
        obj_type, ident = int(obj_type, 0), int(ident, 0)
        data = bytes.fromhex(data)
        if obj_type == OID_PROFILE:
            return operation(OP_ADD, oid(OID_PROFILE, SAP_ALIAS, ident), seq,
                             tlv32([(22, b"raw\0"), (3, be32(ident)), (23, app_info([blob(SAP_VLAN, data)]))]))
        return operation(OP_ADD, oid(obj_type, SAP_VLAN, ident), seq, blob(SAP_VLAN, data))
    if "pvlan" in f:
        p = int(f["pvlan"], 0)
        secs = ranges(f["secs"]) if f.get("secs") else []
        count = int(f["count"], 0) if "count" in f else None
        return operation(OP_ADD, oid(OID_BD, SAP_PVLAN, p, int(f.get("utype", "1"), 0)), seq,
                         blob(SAP_PVLAN, pvlan_assoc(p, secs, count)))
    if "pvlan-del" in f:
        return operation(OP_DEL, oid(OID_BD, SAP_PVLAN, int(f["pvlan-del"], 0), 1), seq, b"")
    if "span" in f:
        return operation(OP_ADD, oid(int(f.get("otype", "2"), 0), SAP_SPAN, int(f["span"], 0)), seq,
                         blob(SAP_SPAN, span_body(f)[:len(span_body(f)) - int(f.get("cut", "0"), 0)]))
    if "acl" in f:
        return operation(OP_ADD, oid_str(OID_POLICY, SAP_ACL, f["acl"]), seq, blob(SAP_ACL, acl_policy(f)))
    if "acl-del" in f:
        return operation(OP_DEL, oid_str(OID_POLICY, SAP_ACL, f["acl-del"]), seq, b"")
    if "aclerrdis" in f:
        return operation(OP_ADD, oid(OID_GLOBAL, SAP_ACL, 1, 1), seq,
                         blob(SAP_ACL, tlv16([(1, b"\x07"), (2, bytes([int(f["aclerrdis"], 0)]))])))
    if "qcmap" in f:
        return operation(OP_ADD, oid_str(OID_POLICY, SAP_QOS, f["qcmap"], 1), seq, blob(SAP_QOS, qos_object(f, 1)))
    if "qpmap" in f:
        return operation(OP_ADD, oid_str(OID_POLICY, SAP_QOS, f["qpmap"], 3), seq, blob(SAP_QOS, qos_object(f, 3)))
    if "qqcmap" in f:
        return operation(OP_ADD, oid_str(OID_POLICY, SAP_QOS, f["qqcmap"], 2), seq, blob(SAP_QOS, qos_object(f, 2)))
    if "qqpmap" in f:
        return operation(OP_ADD, oid_str(OID_POLICY, SAP_QOS, f["qqpmap"], 4), seq, blob(SAP_QOS, qos_object(f, 4)))
    if "qos-del" in f:
        kind, name = f["qos-del"].split(":")
        return operation(OP_DEL, oid_str(OID_POLICY, SAP_QOS, name, int(kind, 0)), seq, b"")
    if "nf" in f:
        kind, name, data = f["nf"].split(":")
        return operation(OP_ADD, oid_str(OID_POLICY, SAP_NF, name, int(kind, 0)), seq,
                         blob(SAP_NF, bytes.fromhex(data)))
    if "nf-del" in f:
        kind, name = f["nf-del"].split(":")
        return operation(OP_DEL, oid_str(OID_POLICY, SAP_NF, name, int(kind, 0)), seq, b"")
    if "span-del" in f:
        return operation(OP_DEL, oid(OID_GLOBAL, SAP_SPAN, int(f["span-del"], 0)), seq, b"")
    if "pvraw" in f:
        obj_type, ident, data = f["pvraw"].split(":")
        obj_type, ident = int(obj_type, 0), int(ident, 0)
        data = bytes.fromhex(data)
        if obj_type == OID_PROFILE:
            return operation(OP_ADD, oid(OID_PROFILE, SAP_ALIAS, ident), seq,
                             tlv32([(22, b"raw\0"), (3, be32(ident)), (23, app_info([blob(SAP_PVLAN, data)]))]))
        return operation(OP_ADD, oid(obj_type, SAP_PVLAN, ident, 1), seq, blob(SAP_PVLAN, data))
    raise ValueError("unknown operation " + word)


def span_body(f):
    """The SPAN session message (TLV16): type, ERSPAN parameters, the VLAN
    filter as a 516-byte bitset, the node count and one nested array per
    node (kind 1 source / 2 destination, direction, node type 1 interface /
    2 VLAN / 3 profile, id)."""
    nodes = []
    for key, kind, ntype, direction in (("rx", 1, 1, 1), ("tx", 1, 1, 2), ("both", 1, 1, 3),
                                        ("rxvlan", 1, 2, 1), ("txvlan", 1, 2, 2), ("bothvlan", 1, 2, 3),
                                        ("rxpp", 1, 3, 1), ("txpp", 1, 3, 2), ("dst", 2, 1, 0), ("dstpp", 2, 3, 0)):
        for v in filter(None, f.get(key, "").split(":")):
            nodes.append((kind, direction, ntype, int(v, 0)))
    for raw in filter(None, f.get("node", "").split("+")):
        nodes.append(tuple(int(x, 0) for x in raw.split("/")))
    erspan = tlv16([(6, be32(int(f.get("erspan-id", "0"), 0))), (7, be32(int(f.get("dip", "0"), 0))),
                    (11, be32(int(f.get("mtu", "0"), 0))), (8, bytes([int(f.get("ttl", "0"), 0)])),
                    (9, bytes([int(f.get("dscp", "0"), 0)])), (10, bytes([int(f.get("ipp", "0"), 0)])),
                    (12, bytes([int(f.get("hdrver", "0"), 0)]))])
    items = [(1, bytes([int(f.get("type", "0"), 0)])), (2, erspan),
             (3, vlan_set(ranges(f["filter"])) if f.get("filter") else struct.pack("<I", 512) + bytes(512)),
             (4, be32(len(nodes)))]
    items += [(5, tlv16([(13, be32(k)), (14, be32(d)), (15, be32(t)), (16, be32(i))])) for k, d, t, i in nodes]
    return tlv16(items)


def update(words, first_seq=1):
    """The update's payload: operations built from the words, in order."""
    ops = [build_op(w, first_seq + i) for i, w in enumerate(words)]
    return tlv32([(25, be32(len(ops)))] + [(26, o) for o in ops])
