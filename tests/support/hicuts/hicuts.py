#!/usr/bin/python3
"""A test compiler of access lists into HiCuts tries, as the supervisor
downloads them to the data path, and a linear first-match reference.

Rules are ranges per dimension with an action (1 permit, 2 deny). The
compiler cuts a node's box into equal cells along one dimension (the
HiCuts choice of choose_cut) or, when none separates its rules, two,
pushes a rule that covers the whole box up to the node (the rules of a
lower priority than it are then dropped below it), and ends at leaves of at
most BUCKET rules, every list in rule order. The records are those of
operations 91/93: a trie header (kind 1), rule batches (kind 100) and one
record per node (kind 101), each a TLV list in network byte order behind
{u32 ACL id, 4 bytes, u8 kind} in host order; the ACL header of operations
86/88 is 83 bytes, little-endian.

Used as a module (tests) or as a program:
  hicuts.py diff OUTDIR SETS KEYS MAXRULES SEED [FIRST]
      random rule sets FIRST.. of each class in turn (10..MAXRULES rules): per set
      OUTDIR/setN.rec (the records, each behind its u32 length) and
      OUTDIR/setN.txt ("CLASS NRULES", then per key its values, the
      reference's action and rule index)
  hicuts.py keys CLASS NRULES SEED NKEYS   keys on rule edges with answers
  hicuts.py bench CLASS NRULES NKEYS OUTDIR
      one rule set as diff writes it (set0.rec, set0.txt) and its rules,
      one line of ranges each (rules.txt); CLASS "acl" draws firewall-like
      IPv4 lists (acl_rules)
  hicuts.py wire OUTDIR SEED NRULES NFRAMES SA DA ACL_ID
      a random IPv4 set behind a first rule permitting UDP SA:5000 -> DA:9,
      its load script as script writes it (OUTDIR/loadACL_ID.txt, ACL
      "wireACL_ID") and OUTDIR/framesACL_ID.txt: per frame the key (TCP or
      UDP, on the rules' edges) and 1 when the reference permits it
  hicuts.py script SPEC.json OUTDIR
      a dpcall script (OUTDIR/load.txt) that opens a session, adds the
      ACL of the spec {"class", "name", "acl_id", "root", "rules": [{"ranges":
      [[lo, hi], ...], "action"}]}, loads its records (files of OUTDIR) and
      verifies and commits; the session is the first free one (0)
"""
import json
import os
import random
import struct
import sys

U32 = 0xffffffff
NO_CHILD = 0xffffffff
NO_MATCH = 0xffffffff
PERMIT, DENY, NO_MATCH_ACTION = 1, 2, 3
# binth: the most rules a leaf holds (BUCKET to MAX_BUCKET by the set's
# size); spfac: the space factor bounding a cut's rule copies; the most
# cuts of one dimension at one node.
BUCKET = 8
MAX_BUCKET = 48
SPFAC = 2
MAX_CUTS = 4096
MAX_DEPTH = 24

# Dimension codes of the lookup key per protocol class, with each code's
# value range.
CLASSES = {
    # IPv4: source, destination, protocol, source port, destination port.
    "ipv4": {"proto": 0, "dims": [0, 1, 5, 6, 7], "max": [U32, U32, 255, 65535, 65535]},
    # IPv6: the four words of source and destination, next header, ports.
    "ipv6": {"proto": 1, "dims": [0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11],
             "max": [U32] * 8 + [255, 65535, 65535]},
    # MAC: source and destination halves, EtherType, VLAN.
    "mac": {"proto": 2, "dims": [0, 1, 2, 3, 4, 5], "max": [0xffffff] * 4 + [65535, 4095]},
}


class Rule:
    def __init__(self, ranges, action, rule_id, log=0):
        self.ranges = ranges  # [(low, high)] per dimension
        self.action = action
        self.rule_id = rule_id
        self.log = log

    def matches(self, key):
        return all(lo <= k <= hi for (lo, hi), k in zip(self.ranges, key))


def reference(rules, key):
    """The first rule that matches: (action, rule index), or no match."""
    for i, r in enumerate(rules):
        if r.matches(key):
            return r.action, i
    return NO_MATCH_ACTION, NO_MATCH


# ---- The cells of a node, as the lookup computes them ----

def dim_cells(low, high, ncuts):
    if ncuts <= 1:
        return 1
    s = (high - ncuts - low + 1) & U32
    return ncuts + 1 if s % ncuts else ncuts


def dim_width(low, high, ncuts):
    s = (high - ncuts - low + 1) & U32
    return s // ncuts + 1


def cell_ranges(low, high, ncuts):
    if ncuts <= 1:
        return [(low, high)]
    w = dim_width(low, high, ncuts)
    out = []
    for i in range(dim_cells(low, high, ncuts)):
        lo = low + i * w
        if lo > high:
            break
        out.append((lo, min(high, lo + w - 1)))
    return out


class Node:
    def __init__(self, region, level):
        self.region = region          # [(low, high)]
        self.level = level
        self.cuts = [1] * len(region)
        self.is_leaf = True
        self.internal = []            # rule indexes, in rule order
        self.rules = []               # leaf rule indexes, in rule order
        self.children = []            # Node or None per cell
        self.node_id = 0


def overlaps(rule, region):
    return all(lo <= rh and rl <= hi for (rl, rh), (lo, hi) in zip(rule.ranges, region))


def covers(rule, region):
    return all(rl <= lo and hi <= rh for (rl, rh), (lo, hi) in zip(rule.ranges, region))


def cell_span(rule, lo, hi, ncuts):
    """The first and last cell of a dimension a rule's range reaches."""
    if ncuts <= 1:
        return 0, 0
    w = dim_width(lo, hi, ncuts)
    rl, rh = rule
    return (max(rl, lo) - lo) // w, (min(rh, hi) - lo) // w


def split(rules, region, idx, cuts):
    """The children of a cut: per cell (in mixed radix, dimension 0 least
    significant) its box and rule indexes in rule order, or None for an
    empty cell."""
    per_dim = [cell_ranges(lo, hi, cuts[d]) for d, (lo, hi) in enumerate(region)]
    counts = [dim_cells(lo, hi, cuts[d]) for d, (lo, hi) in enumerate(region)]
    cut_dims = [d for d in range(len(region)) if cuts[d] > 1]
    total = 1
    for c in counts:
        total *= c
    lists = [[] for _ in range(total)]
    for i in idx:
        cells = [0]
        radix = 1
        for d in range(len(region)):
            if cuts[d] > 1:
                lo, hi = region[d]
                a, b = cell_span(rules[i].ranges[d], lo, hi, cuts[d])
                cells = [c + j * radix for j in range(a, b + 1) for c in cells]
            radix *= counts[d]
        for c in cells:
            lists[c].append(i)
    children = []
    for cell in range(total):
        if not lists[cell]:
            children.append(None)
            continue
        sub, rest = [], cell
        for d in range(len(region)):
            k = rest % counts[d]
            rest //= counts[d]
            sub.append(per_dim[d][k] if k < len(per_dim[d]) else None)
        if any(x is None for x in sub):
            children.append(None)
            continue
        children.append((sub, lists[cell]))
    return children


def cut_cost(rules, region, idx, d, ncuts):
    """The rule copies a cut of one dimension into ncuts cells makes, and its
    fullest cell, without building the cells."""
    lo, hi = region[d]
    fill = {}
    total = 0
    for i in idx:
        a, b = cell_span(rules[i].ranges[d], lo, hi, ncuts)
        total += b - a + 1
        for c in range(a, b + 1):
            fill[c] = fill.get(c, 0) + 1
    return max(fill.values()), total


def choose_cut(rules, region, idx, spfac, bucket):
    """HiCuts' choice: per dimension the most cuts whose rule copies plus
    cells stay within spfac times the node's rules (doubling from 2), and of
    the dimensions the one whose fullest cell holds fewest rules (then the
    fewest copies); no more cuts than make every cell a leaf."""
    n = len(idx)
    best = None
    for d, (lo, hi) in enumerate(region):
        if hi == lo:
            continue
        pick = None
        ncuts = 2
        while ncuts <= MAX_CUTS and ncuts <= hi - lo + 1:
            mx, total = cut_cost(rules, region, idx, d, ncuts)
            if pick is not None and total + ncuts > spfac * n:
                break
            pick = (mx, total, ncuts)
            if mx <= bucket:
                break
            ncuts *= 2
        if pick and pick[0] < n and (best is None or (pick[0], pick[1]) < best[0]):
            cuts = [1] * len(region)
            cuts[d] = pick[2]
            best = ((pick[0], pick[1]), cuts)
    if best is None:
        # No single dimension separates the rules: two at once.
        wide = [d for d, (lo, hi) in enumerate(region) if hi > lo]
        for a in wide:
            for b in wide:
                if b <= a:
                    continue
                cuts = [1] * len(region)
                cuts[a] = cuts[b] = 2
                mx, total = cost(split(rules, region, idx, cuts))
                if mx < n and (best is None or (mx, total) < best[0]):
                    best = ((mx, total), cuts)
    return best[1] if best else None


def cost(children):
    sizes = [len(c[1]) for c in children if c]
    return (max(sizes) if sizes else 0, sum(sizes))


def build(rules, region, idx, level, params):
    node = Node(region, level)
    cover = [i for i in idx if covers(rules[i], region)]
    if cover and cover[0] != idx[0]:
        # A rule covering the whole box wins over every later rule here.
        node.internal = [cover[0]]
        idx = [i for i in idx if i < cover[0]]
    elif cover:
        idx = [i for i in idx if i <= cover[0]]
    if len(idx) <= params["bucket"] or level >= MAX_DEPTH:
        node.rules = idx
        return node
    cuts = choose_cut(rules, region, idx, params["spfac"], params["bucket"])
    if cuts is None:
        node.rules = idx
        return node
    node.cuts = cuts
    node.is_leaf = False
    for c in split(rules, region, idx, cuts):
        node.children.append(None if c is None else build(rules, c[0], c[1], level + 1, params))
    return node


class Trie:
    def __init__(self, rules, cls):
        self.rules = rules
        self.cls = cls
        self.dims = CLASSES[cls]["dims"]
        maxes = CLASSES[cls]["max"]
        region = [(0, m) for m in maxes]
        # Leaves hold more rules in larger sets: the node count stays within
        # what the data path's ACL heap holds.
        self.bucket = max(BUCKET, min(MAX_BUCKET, len(rules) // 8))
        self.spfac = SPFAC
        self.root = build(rules, region, list(range(len(rules))), 0,
                          {"bucket": self.bucket, "spfac": self.spfac})
        # Node ids breadth first from 1; a node named by several parents once.
        self.nodes = []
        seen = {}
        queue = [self.root]
        while queue:
            n = queue.pop(0)
            if id(n) in seen:
                continue
            seen[id(n)] = n
            self.nodes.append(n)
            n.node_id = len(self.nodes)
            queue.extend(c for c in n.children if c is not None)
        self.max_depth = max(n.level for n in self.nodes)

    def lookup(self, key):
        """The walk the data path makes (for the compiler's own check)."""
        best, matched, n = len(self.rules), False, self.root
        while not n.is_leaf:
            for r in n.internal:
                if self.rules[r].matches(key):
                    best, matched = min(best, r), True
                    break
            cell, radix = 0, 1
            for d, (lo, hi) in enumerate(n.region):
                if not lo <= key[d] <= hi:
                    return best if matched else NO_MATCH
                idx = 0 if n.cuts[d] <= 1 else (key[d] - lo) // dim_width(lo, hi, n.cuts[d])
                cell += idx * radix
                radix *= dim_cells(lo, hi, n.cuts[d])
            c = n.children[cell]
            if c is None:
                return best if matched else NO_MATCH
            n = c
        for lst in (n.internal, n.rules):
            for r in lst:
                if self.rules[r].matches(key):
                    best, matched = min(best, r), True
                    break
        return best if matched else NO_MATCH


# ---- Wire format ----

def item(t, value):
    return struct.pack(">HH", t, len(value)) + value


def tlv(items):
    return struct.pack(">I", len(items)) + b"".join(items)


def u8(t, v):
    return item(t, struct.pack(">B", v))


def u16(t, v):
    return item(t, struct.pack(">H", v))


def u32(t, v):
    return item(t, struct.pack(">I", v))


def array(t, elem_type, fmt, values):
    return item(t, tlv([item(elem_type, struct.pack(fmt, v)) for v in values]))


def rng(lo, hi):
    return item(21, tlv([u32(23, lo), u32(24, hi)]))


def desc(lo, hi):
    return item(20, tlv([rng(lo, hi), u8(22, 0)]))


def region_entry(lo, hi, cut, ncuts):
    return item(44, tlv([rng(lo, hi), u8(45, cut), u16(46, ncuts)]))


def record(acl_id, kind, body):
    return struct.pack("<I4xB", acl_id, kind) + body


def header_record(trie, acl_id):
    t = trie
    items = [u32(0, len(t.nodes)), u32(1, len(t.nodes)), u16(2, t.max_depth), u16(3, 0),
             u16(4, min(0xffff, sum(len(n.rules) for n in t.nodes))),
             u16(5, min(0xffff, sum(len(n.internal) for n in t.nodes))), u8(6, t.bucket), u32(7, t.spfac), u8(8, 0), u8(9, 0), u8(10, 1), u16(11, 0),
             u16(12, len(t.rules)), u16(13, len(t.rules)), u16(14, len(t.dims)), u16(15, 0),
             u32(16, t.root.node_id),
             item(17, tlv([u16(18, 0), item(19, tlv([desc(0, 0) for _ in t.dims]))])),
             array(25, 26, ">H", t.dims)]
    return record(acl_id, 1, tlv(items))


def rule_item(r):
    return item(31, tlv([u32(32, r.rule_id), u8(33, r.action), u8(51, r.log), u8(34, 0),
                         item(19, tlv([desc(lo, hi) for lo, hi in r.ranges]))]))


def rule_records(trie, acl_id, batch=128):
    out = []
    for i in range(0, len(trie.rules), batch):
        out.append(record(acl_id, 100, tlv([rule_item(r) for r in trie.rules[i:i + batch]])))
    return out


def node_record(n, acl_id):
    items = [u8(35, 1 if n.is_leaf else 0), u8(36, 1 if n.internal else 0), u16(37, len(n.internal)),
             u16(38, len(n.rules)), u32(39, n.node_id), u16(40, n.level)]
    if n.internal:
        items.append(array(41, 48, ">H", n.internal))
    items.append(array(42, 49, ">H", n.rules))
    items.append(item(43, tlv([region_entry(lo, hi, 1 if n.cuts[d] > 1 else 0, n.cuts[d])
                               for d, (lo, hi) in enumerate(n.region)])))
    if not n.is_leaf:
        items.append(array(47, 50, ">I", [c.node_id if c else NO_CHILD for c in n.children]))
    return record(acl_id, 101, tlv(items))


def records(trie, acl_id):
    """Every record of the trie in loading order."""
    return [header_record(trie, acl_id)] + rule_records(trie, acl_id) + [node_record(n, acl_id)
                                                                          for n in trie.nodes]


def acl_header(name, acl_id, cls, nrules, root_node_id, stats=1):
    raw = name.encode()[:64]
    return struct.pack("<65sIIBIIB", raw, acl_id, 0, stats, nrules, root_node_id, CLASSES[cls]["proto"])


# ---- Random rule sets and keys ----

def rand_range(rnd, top, d, cls):
    """A field's range as access lists write them: a wildcard, an exact
    value, a prefix of an address, a port range."""
    kind = rnd.random()
    if kind < 0.3:
        return 0, top
    if top == U32:
        plen = rnd.choice((8, 16, 20, 24, 24, 28, 32))
        base = rnd.randint(0, top) & ~((1 << (32 - plen)) - 1) & U32
        return base, base | ((1 << (32 - plen)) - 1)
    if top == 255:
        v = rnd.choice((1, 6, 17, 58, rnd.randint(0, 255)))
        return v, v
    if kind < 0.7:
        v = min(top, rnd.choice((22, 53, 80, 443, 4785, rnd.randint(0, top))))
        return v, v
    a, b = sorted((rnd.randint(0, top), rnd.randint(0, top)))
    return a, b


def random_rules(cls, n, seed):
    rnd = random.Random(seed)
    maxes = CLASSES[cls]["max"]
    rules = []
    # A pool of values per dimension, so that rules overlap as real ones do.
    pools = [[rand_range(rnd, m, d, cls) for _ in range(max(4, n // 4))] for d, m in enumerate(maxes)]
    for i in range(n):
        ranges = [rnd.choice(pools[d]) if rnd.random() < 0.5 else rand_range(rnd, m, d, cls)
                  for d, m in enumerate(maxes)]
        if all(r == (0, m) for r, m in zip(ranges, maxes)):
            d = rnd.randrange(len(maxes))
            ranges[d] = (0, maxes[d] // 2)
        rules.append(Rule(ranges, PERMIT if rnd.random() < 0.5 else DENY, 1000 + i))
    return rules


def acl_rules(n, seed):
    """IPv4 rules as firewall access lists hold them: mostly host and /24
    addresses out of a few networks, TCP or UDP to a service port, any
    source port; few rules wide in more than one field. A key's first
    match then lies anywhere in the list, as in a real one."""
    rnd = random.Random(seed)
    nets = [rnd.randint(0, U32) & 0xffff0000 for _ in range(max(4, n // 64))]

    def addr(weights):
        plen = rnd.choices((32, 24, 16, 0), weights)[0]
        if plen == 0:
            return 0, U32
        base = (rnd.choice(nets) | rnd.randint(0, 0xffff)) & ~((1 << (32 - plen)) - 1) & U32
        return base, base | ((1 << (32 - plen)) - 1)

    rules = []
    for i in range(n):
        src = addr((35, 35, 15, 15))
        dst = addr((45, 35, 15, 5))
        proto = rnd.choices(((6, 6), (17, 17), (1, 1), (0, 255)), (60, 28, 4, 8))[0]
        sport = (0, 65535) if rnd.random() < 0.9 else rnd.choice(((1024, 65535), (53, 53), (123, 123)))
        k = rnd.random()
        if k < 0.65:
            v = rnd.choice((22, 25, 53, 80, 110, 143, 443, 993, 3306, 5432, 8080, rnd.randint(1, 65535)))
            dport = (v, v)
        elif k < 0.85:
            a = rnd.randint(1, 65535)
            dport = (a, min(65535, a + rnd.choice((10, 100, 1000))))
        else:
            dport = (0, 65535)
        rules.append(Rule([src, dst, proto, sport, dport], PERMIT if rnd.random() < 0.5 else DENY, 1000 + i))
    return rules


def edge_keys(rules, cls, n, seed):
    """Keys biased onto the rules' edges: a point of a rule with one or two
    fields moved onto a bound (or next to it) of that rule or another."""
    rnd = random.Random(seed * 7919 + 1)
    maxes = CLASSES[cls]["max"]
    keys = []
    for _ in range(n):
        r = rnd.choice(rules)
        key = [rnd.randint(lo, hi) for lo, hi in r.ranges]
        for _ in range(rnd.choice((0, 1, 1, 2))):
            d = rnd.randrange(len(maxes))
            lo, hi = rnd.choice((r, rnd.choice(rules))).ranges[d]
            v = rnd.choice((lo, hi)) + rnd.choice((-1, 0, 0, 1))
            key[d] = min(max(v, 0), maxes[d])
        keys.append(key)
    return keys


def write_set(out, i, cls, rules, keys):
    trie = Trie(rules, cls)
    with open(os.path.join(out, "set%d.rec" % i), "wb") as f:
        for rec in records(trie, 1):
            f.write(struct.pack("<I", len(rec)) + rec)
    with open(os.path.join(out, "set%d.txt" % i), "w") as f:
        f.write("%s %d\n" % (cls, len(rules)))
        for k in keys:
            a, m = reference(rules, k)
            f.write(" ".join(str(v) for v in k) + " %d %d\n" % (a, m))


def session_script(spec, out):
    cls = spec["class"]
    rules = [Rule([tuple(r) for r in x["ranges"]], x["action"], 1000 + i) for i, x in enumerate(spec["rules"])]
    trie = Trie(rules, cls)
    acl_id, root = spec["acl_id"], spec.get("root", 5000 + spec["acl_id"])
    lines = ["qk_open_acl_ses in=0000000001 expect=0"]
    hdr = os.path.join(out, "acl%d.hdr" % acl_id)
    with open(hdr, "wb") as f:
        f.write(acl_header(spec["name"], acl_id, cls, len(rules), root))
    lines.append("qk_add_acl key=0 in=@%s expect=0" % hdr)
    for i, rec in enumerate(records(trie, acl_id)):
        path = os.path.join(out, "acl%d.%d" % (acl_id, i))
        with open(path, "wb") as f:
            f.write(rec)
        lines.append("qk_%s key=0 in=@%s expect=0" % ("add_acl_node" if i % 2 == 0 else "replace_acl_node", path))
    lines += ["qk_ses_verify key=0 expect=0", "qk_ses_commit key=0 expect=0"]
    with open(os.path.join(out, "load%d.txt" % acl_id), "w") as f:
        f.write("\n".join(lines) + "\n")
    return rules


def main(argv):
    if len(argv) >= 5 and argv[0] == "bench":
        cls, n, nkeys, out = argv[1], int(argv[2]), int(argv[3]), argv[4]
        os.makedirs(out, exist_ok=True)
        # "acl": the firewall-like IPv4 sets of acl_rules; a class: random_rules.
        rules = acl_rules(n, 95) if cls == "acl" else random_rules(cls, n, 95)
        cls = "ipv4" if cls == "acl" else cls
        write_set(out, 0, cls, rules, edge_keys(rules, cls, nkeys, 95))
        with open(os.path.join(out, "rules.txt"), "w") as f:
            for r in rules:
                f.write(" ".join("%d %d" % lh for lh in r.ranges) + "\n")
        return 0
    if len(argv) >= 3 and argv[0] == "script":
        with open(argv[1]) as f:
            spec = json.load(f)
        os.makedirs(argv[2], exist_ok=True)
        session_script(spec, argv[2])
        return 0
    if len(argv) >= 6 and argv[0] == "diff":
        out, sets, nkeys, maxrules, seed = argv[1], int(argv[2]), int(argv[3]), int(argv[4]), int(argv[5])
        first = int(argv[6]) if len(argv) > 6 else 0
        os.makedirs(out, exist_ok=True)
        classes = ("ipv4", "ipv6", "mac")
        for i in range(first, first + sets):
            cls = classes[i % 3]
            # The sizes spread over the range, small ones more often.
            rnd = random.Random(seed * 1000 + i)
            n = int(10 * (maxrules / 10.0) ** rnd.random()) if maxrules > 10 else 10
            rules = random_rules(cls, n, seed * 1000 + i)
            write_set(out, i, cls, rules, edge_keys(rules, cls, nkeys, seed * 1000 + i))
        return 0
    if len(argv) >= 8 and argv[0] == "wire":
        out, seed, n, nframes, fence = argv[1], int(argv[2]), int(argv[3]), int(argv[4]), argv[5:7]
        acl_id = int(argv[7])
        os.makedirs(out, exist_ok=True)
        sa, da = (int(x) for x in fence)
        rules = [Rule([(sa, sa), (da, da), (17, 17), (5000, 5000), (9, 9)], PERMIT, 1000)]
        drawn = random_rules("ipv4", n, seed)
        for i, r in enumerate(drawn):
            r.rule_id = 1001 + i
        rules += drawn
        spec = {"class": "ipv4", "name": "wire%d" % acl_id, "acl_id": acl_id,
                "rules": [{"ranges": [list(x) for x in r.ranges], "action": r.action} for r in rules]}
        session_script(spec, out)
        with open(os.path.join(out, "frames%d.txt" % acl_id), "w") as f:
            for k in edge_keys(drawn, "ipv4", nframes, seed):
                # A frame carries TCP or UDP ports; it never looks like the fence.
                k[2] = 6 if k[2] == 6 else 17
                if rules[0].matches(k):
                    k[4] = 10
                a, m = reference(rules, k)
                f.write(" ".join(str(v) for v in k) + " %d\n" % (a == PERMIT))
        return 0
    if len(argv) >= 5 and argv[0] == "keys":
        cls, n, seed, nkeys = argv[1], int(argv[2]), int(argv[3]), int(argv[4])
        rules = random_rules(cls, n, seed)
        for k in edge_keys(rules, cls, nkeys, seed):
            a, m = reference(rules, k)
            print(" ".join(str(v) for v in k), a, m)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
