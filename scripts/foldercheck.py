#!/usr/bin/env python3
"""Circles between the folders of a tree.

  foldercheck.py [--summary] [TREE ...]

TREE is a source folder (default modules/qssnet, the data path; several may
be given, such as modules/qssnet modules commands tools host lib, each
checked on its own). Run from the repository root (reads the sources only;
no build needed). A folder of a tree uses another when one of its files, .cpp
or .h, includes a header of the other (an include is looked up beside the
file, under the tree and under each of the tree's folders). Every strongly connected group of folders
(two or more that reach each other) is a circle; each is printed with the
includes that make its edges, one line per edge:

  circle   folders of the group
    a -> b   a/file.cpp: b/header.h, ...

The tree's root (the files directly in it) is the folder ".".
Also counted: the pairs of folders that include each other's headers
directly (a <-> b), the shortest circles.

A tree with floors (FLOORS, the daemon's: one floor per folder, agents/
with every agent's folder in it) is checked against their order as well:
a file that includes a header of a floor above is printed as

  up       a -> b   a/file.cpp: b/header.h, ...

unless UP names the file under the pair with the reason it is still there;
a file UP names that includes nothing up there any more is printed as
"gone" (drop it from UP). The circles are then looked for without UP's
includes. An include of a tree OUTSIDE names for the tree is printed as
"outside FILE: HEADER".

A tree with agent folders (SPLIT, the daemon's agents/) is also checked with
each agent's folder as a folder of its own (agents/bd): two of them that
include each other both ways (not counting UP's includes) must be a pair
COUPLED names with the reason, and the folders that reach each other round a
circle must all be in the tree's named CIRCLE. Printed otherwise:

  coupled  a <-> b   a/file.cpp: b/header.h, ...; b/... (the pair, unnamed)
  joined   a   the folder has come into the circle (the includes that close it)
  gone     a <-> b (or a)   named but no longer so: drop it

Exit status 1 when there is a circle, an include up that UP does not name, a
file of UP gone, an include outside, an unnamed pair or folder of a circle, or
a named one gone. --summary prints the counts only.
"""
import os
import re
import sys
from collections import defaultdict

DP = 'modules/qssnet'
# The floors of a tree, lowest first; folders on one floor may not include
# each other either way round a circle.
FLOORS = {
    'daemon': [['aipc', 'codec'], ['core'], ['framework'], ['opflex'], ['agents'], ['seams'], ['.']],
}
# Includes that still run up a floor: by folder pair, the reason and the
# files whose includes may still do so; each goes when its files are moved
# (the daemon's have all gone).
UP = {}
# Trees a tree's files never include (the daemon reaches the tools' command
# handlers through tables they define, such as <hsw/dpa_tools_table.h>'s; the
# handlers reach the data path through the call channel of lib/callchan).
OUTSIDE = {
    'daemon': ['commands'],
    'commands': ['daemon'],
    'tools': ['daemon'],
}
# Trees whose folders hold a folder per agent, each checked as a folder of
# its own for pairs and circles.
SPLIT = {
    'daemon': ['agents'],
}
# The agents' folders that include each other both ways, with the reason;
# each goes when one side stops including the other. The distribution
# agent's dispatch tables are the daemon's (dpa_cdm_tables.cpp), so an agent
# whose only tie to it is its rows there includes it one way.
COUPLED = {
    'daemon': {
        ('agents/acl', 'agents/qos'): 'a committed access list releases the QoS class maps that wait for it; the '
                                      'QoS class maps take and drop references on the access lists',
        ('agents/bd', 'agents/cdm'): 'the distribution agent\'s deletes drop a network\'s and an OpFlex profile\'s '
                                     'references on the VLANs and bridge domains, and its profile records hold the '
                                     'service instances, which it frees and reads; the bridge-domain agent\'s parse '
                                     'and item functions fill the distribution agent\'s records, and the domains\' '
                                     'data-path builds read them',
        ('agents/bd', 'agents/l2'): 'the VLAN items ask the L2 agent whether VDP runs on a VLAN; the L2 agent\'s '
                                    'VTEP updates fill the bridge domains\' VTEP cache',
        ('agents/bd', 'agents/l2mcast'): 'a private-VLAN association tells the multicast agent and a VLAN holds its '
                                         'snooping settings; the multicast agent reads the VLANs and their '
                                         'private-VLAN primaries',
        ('agents/bd', 'agents/portsec'): 'a VLAN\'s data-path update tells port security; port security reads the '
                                         'VLANs',
        ('agents/bd', 'agents/span'): 'a VLAN\'s data-path update tells SPAN; SPAN programs the VLANs\' ports',
        ('agents/bd', 'agents/vxlan'): 'the segments install and age through the VXLAN agent; the VXLAN agent reads '
                                       'the segments and VTEPs',
        ('agents/cdm', 'agents/evb'): 'a port\'s local bring-up and bring-down make it a VDP uplink relay port and '
                                      'take that back; the EVB agent\'s parse function fills the distribution '
                                      'agent\'s records',
        ('agents/cdm', 'agents/l2mcast'): 'the global configuration dump prints the IGMP snooping settings through '
                                          'the multicast agent; the multicast agent\'s parse and item functions fill '
                                          'the distribution agent\'s records and it reads the global configuration',
        ('agents/cdm', 'agents/pcm'): 'the channels are the distribution agent\'s own: its deletes drop a profile\'s '
                                      'channel configuration and sub-group and its OpFlex uplink profile sets the '
                                      'channel mode; the channel manager\'s parse and item functions fill the '
                                      'distribution agent\'s records, and the channels download through it',
        ('agents/cdm', 'agents/pfm'): 'a port\'s local bring-up asks the platform manager whether the card runs '
                                      'headless; the node-id answer brings up the parked private-VLAN ports and marks '
                                      'the interface overrides for download',
        ('agents/cdm', 'agents/port'): 'the local bring-up, the downloads, the deletes and the OpFlex profiles bind '
                                       'vEths, set the port status and read the ppid table through the port agent; '
                                       'the port\'s attach, status and profile roads bring ports up and download '
                                       'through the distribution agent, whose records its parse and item functions '
                                       'fill',
        ('agents/cdm', 'agents/portsec'): 'a port\'s local bring-up and bring-down and an interface override\'s '
                                          'change tell port security; port security\'s parse and item functions fill '
                                          'and read the distribution agent\'s records',
        ('agents/cdm', 'agents/span'): 'a port\'s local bring-up and bring-down tell SPAN; SPAN\'s parse function '
                                       'fills the distribution agent\'s records and its sessions program the '
                                       'profiles\' ports through the download',
        ('agents/diag', 'agents/port'): 'the port agent reads a port\'s information through the consistency '
                                        'checker and drops a detached vEth from it; the tracker\'s fabric view has '
                                        'the port agent fill in the pinned vEths',
        ('agents/evb', 'agents/port'): 'the port agent\'s link, attach and status roads run VDP; the EVB agent '
                                       'starts VDP on the eligible vEths through the port agent',
        ('agents/l2', 'agents/port'): 'the L2 agent maps interface indexes and vEths through the port agent and '
                                      'restarts VDP on the gateway\'s VLANs; the port\'s VDP road asks the L2 agent '
                                      'whether VDP runs on the native VLAN',
        ('agents/cdm', 'agents/qwpa'): 'the distribution agent\'s OpFlex profile handling asks the policy agent for '
                                       'a profile\'s configuration, its channel and its slots; the policy agent\'s '
                                       'updates write the distribution agent\'s records',
        ('agents/lacp', 'agents/port'): 'the port status lists carry the LACP ports; LACP reads the ports',
        ('agents/pcm', 'agents/port'): 'the channel manager creates and deletes the channels\' attach records '
                                       'through the port agent; the port status lists read the channel modes',
        ('agents/port', 'agents/portsec'): 'the port status lists carry port security; port security reads and '
                                           'error-disables the ports',
        ('agents/port', 'agents/qwpa'): 'the port agent\'s policy-controller road asks the policy agent to '
                                        'attach, detach and send profiles, and feeds it port events; the policy '
                                        'agent\'s answers and updates move the ports\' attach state and read the '
                                        'ports',
        ('agents/port', 'agents/span'): 'the port\'s attach and status roads tell SPAN; SPAN reads the ports',
        ('agents/netflow', 'agents/table'): 'the table agent switches and cleans the NetFlow tables; the NetFlow '
                                            'manager\'s requests read the supervisor\'s configuration table',
        ('agents/qos', 'agents/table'): 'the table agent cleans and switches the QoS tables; the QoS agent asks '
                                        'for its supervisor\'s table',
    },
}
# The agents' folders that reach each other round a circle (the pairs above
# and longer loops); a folder that joins it fails, one that leaves it too.
CIRCLE = {
    'daemon': ('the distribution agent and the port agent call most agents, which call them back',
               ['agents/acl', 'agents/bd', 'agents/cdm', 'agents/dhcps', 'agents/diag', 'agents/evb',
                'agents/flowrec', 'agents/ft', 'agents/l2', 'agents/l2mcast', 'agents/lacp', 'agents/lisp',
                'agents/netflow', 'agents/pcm', 'agents/pfm', 'agents/port', 'agents/portsec', 'agents/qos',
                'agents/qwpa', 'agents/span',
                'agents/table', 'agents/vsim', 'agents/vxlan', 'agents/ztg']),
}
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def folder_of(tree, path):
    r = os.path.relpath(path, tree)
    return r.split('/')[0] if '/' in r else '.'


def agent_folder_of(tree, path):
    """The folder with SPLIT's folders split into theirs (agents/bd)."""
    r = os.path.relpath(path, tree).split('/')
    if len(r) > 2 and r[0] in SPLIT.get(tree, ()):
        return r[0] + '/' + r[1]
    return r[0] if len(r) > 1 else '.'


def resolve(tree, src, inc):
    """The file of the tree an include names, or None (another tree's)."""
    bases = [os.path.dirname(src), tree] + sorted(d for d, _, _ in os.walk(tree) if d != tree)
    for b in bases:
        cand = os.path.normpath(os.path.join(b, inc))
        if os.path.isfile(cand) and cand.startswith(tree + '/'):
            return cand
    return None


def outside(tree, src, inc):
    """The file of a tree OUTSIDE names for the tree that an include names,
    when the tree has none of that name: the other tree's header, or None."""
    for other in OUTSIDE.get(tree, []):
        for b in [other] + sorted(d for d, _, _ in os.walk(other) if d != other):
            cand = os.path.normpath(os.path.join(b, inc))
            if os.path.isfile(cand):
                return cand
    return None


def sources(tree):
    for d, _, files in os.walk(tree):
        for f in sorted(files):
            if f.endswith(('.cpp', '.h')):
                yield os.path.join(d, f)


def strong_groups(nodes, edges):
    """Tarjan's strongly connected components, iterative."""
    index, low, on, stack, out = {}, {}, set(), [], []
    counter = 0
    for root in sorted(nodes):
        if root in index:
            continue
        work = [(root, iter(sorted(edges[root])))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on.add(root)
        while work:
            v, it = work[-1]
            w = next(it, None)
            if w is not None:
                if w not in index:
                    index[w] = low[w] = counter
                    counter += 1
                    stack.append(w)
                    on.add(w)
                    work.append((w, iter(sorted(edges[w]))))
                elif w in on:
                    low[v] = min(low[v], index[w])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[v])
            if low[v] == index[v]:
                comp = []
                while True:
                    w = stack.pop()
                    on.discard(w)
                    comp.append(w)
                    if w == v:
                        break
                out.append(sorted(comp))
    return out


def main():
    summary = '--summary' in sys.argv
    trees = [a.rstrip('/') for a in sys.argv[1:] if not a.startswith('--')] or [DP]
    return 1 if max(check(t, summary, len(trees) > 1) for t in trees) else 0


def check(tree, summary, named):
    edges = defaultdict(set)
    why = defaultdict(lambda: defaultdict(set))   # (a, b) -> file -> headers
    fine = defaultdict(lambda: defaultdict(set))  # the same by agent_folder_of
    nodes = set()
    foreign = []    # (file, the other tree's header)
    for src in sources(tree):
        a = folder_of(tree, src)
        nodes.add(a)
        for line in open(src, errors='replace'):
            m = INCLUDE.match(line)
            if not m:
                continue
            dst = resolve(tree, src, m.group(1))
            if dst is None:
                other = outside(tree, src, m.group(1))
                if other:
                    foreign.append((os.path.relpath(src, tree), other))
                continue
            b = folder_of(tree, dst)
            if a != b:
                edges[a].add(b)
                why[(a, b)][os.path.relpath(src, tree)].add(os.path.relpath(dst, tree))
            fa, fb = agent_folder_of(tree, src), agent_folder_of(tree, dst)
            if fa != fb and (a == b or os.path.relpath(src, tree) not in UP.get(tree, {}).get((a, b), ('', []))[1]):
                fine[(fa, fb)][os.path.relpath(src, tree)].add(os.path.relpath(dst, tree))
    floor = {f: i for i, fs in enumerate(FLOORS.get(tree, [])) for f in fs}
    allowed = UP.get(tree, {})
    # (a, b) -> the files of a whose includes run up to b
    up = {(a, b): files for (a, b), files in why.items() if a in floor and b in floor and floor[b] > floor[a]}
    new_up = sorted((e, f) for e, files in up.items() for f in files if f not in allowed.get(e, ('', []))[1])
    gone = sorted((e, f) for e, (_, files) in allowed.items() for f in files if f not in up.get(e, {}))
    down = defaultdict(set)
    for (a, b), files in why.items():
        if any(f not in allowed.get((a, b), ('', []))[1] for f in files):
            down[a].add(b)
    circles = [g for g in strong_groups(nodes, down) if len(g) > 1]
    pairs = sorted((a, b) for a in edges for b in edges[a] if a < b and a in edges.get(b, ()))
    print('%sfolders: %d  edges: %d  circles: %d  folders in circles: %d  pairs both ways: %d%s'
          % (tree + ': ' if named else '', len(nodes), sum(len(v) for v in edges.values()), len(circles),
             sum(len(g) for g in circles), len(pairs),
             '  files including up a floor: %d (named %d)' % (sum(len(v) for v in up.values()),
                                                            sum(len(v) for v in up.values()) - len(new_up))
             if floor else ''))
    for f, h in foreign:
        print('outside  %s: %s' % (f, h))
    for (a, b), f in gone:
        print('gone     %s -> %s   %s includes nothing up there now: drop it from UP' % (a, b, f))
    for (a, b), f in new_up:
        print('up       %s -> %s   %s: %s' % (a, b, f, ', '.join(sorted(up[(a, b)][f]))))
    if not summary:
        for a, b in pairs:
            print('pair     %s <-> %s   %d / %d files' % (a, b, len(why[(a, b)]), len(why[(b, a)])))
        for g in circles:
            print('circle   %s' % ' '.join(g))
            members = set(g)
            for a in g:
                for b in sorted(down[a] & members):
                    files = why[(a, b)]
                    print('  %s -> %s   %s' % (a, b, '; '.join(
                        '%s: %s' % (f, ', '.join(sorted(h))) for f, h in sorted(files.items()))))
    agents = check_agents(tree, fine, summary) if tree in SPLIT else 0
    return 1 if circles or new_up or gone or foreign or agents else 0


def check_agents(tree, fine, summary):
    """The pairs and the circle of the agents' folders (SPLIT); the faults."""
    def files(a, b):
        return '; '.join('%s: %s' % (f, ', '.join(sorted(h))) for f, h in sorted(fine[(a, b)].items()))
    down = defaultdict(set)
    nodes = set()
    for a, b in fine:
        down[a].add(b)
        nodes |= {a, b}
    pairs = {(a, b) for a, b in fine if a < b and (b, a) in fine}
    named = COUPLED.get(tree, {})
    new_pairs = sorted(p for p in pairs if p not in named)
    gone_pairs = sorted(p for p in named if p not in pairs)
    reason, members = CIRCLE.get(tree, ('', []))
    groups = [g for g in strong_groups(nodes, down) if len(g) > 1]
    inside = {f for g in groups for f in g}
    joined = sorted(f for f in inside if f not in members)
    left = sorted(f for f in members if f not in inside)
    split = len([g for g in groups if set(g) & set(members)]) > 1
    print('%s agents: pairs both ways: %d (named %d)  folders in circles: %d (named %d)'
          % (tree, len(pairs), len(pairs) - len(new_pairs), len(inside), len(inside) - len(joined)))
    for a, b in new_pairs:
        print('coupled  %s <-> %s   %s; %s' % (a, b, files(a, b), files(b, a)))
    for f in joined:
        g = next(g for g in groups if f in g)
        print('joined   %s   %s' % (f, '; '.join(
            '%s -> %s: %s' % (x, y, files(x, y)) for x, y in sorted(fine) if f in (x, y) and x in g and y in g)))
    for a, b in gone_pairs:
        print('gone     %s <-> %s   named in COUPLED, no longer both ways: drop it' % (a, b))
    for f in left:
        print('gone     %s   named in CIRCLE, in no circle now: drop it' % f)
    if split:
        print('circle   CIRCLE\'s folders are in several circles now: name each')
    if not summary:
        for a, b in sorted(pairs):
            print('pair     %s <-> %s   %d / %d files' % (a, b, len(fine[(a, b)]), len(fine[(b, a)])))
    return 1 if new_pairs or gone_pairs or joined or left or split else 0


if __name__ == '__main__':
    sys.exit(main())
