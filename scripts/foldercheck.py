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
directly (a <-> b), the shortest circles. Exit status 1 when there is a
circle. --summary prints the counts only.
"""
import os
import re
import sys
from collections import defaultdict

DP = 'modules/qssnet'
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def folder_of(tree, path):
    r = os.path.relpath(path, tree)
    return r.split('/')[0] if '/' in r else '.'


def resolve(tree, src, inc):
    """The file of the tree an include names, or None (another tree's)."""
    bases = [os.path.dirname(src), tree] + sorted(
        os.path.join(tree, d) for d in os.listdir(tree) if os.path.isdir(os.path.join(tree, d)))
    for b in bases:
        cand = os.path.normpath(os.path.join(b, inc))
        if os.path.isfile(cand) and cand.startswith(tree + '/'):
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
    nodes = set()
    for src in sources(tree):
        a = folder_of(tree, src)
        nodes.add(a)
        for line in open(src, errors='replace'):
            m = INCLUDE.match(line)
            if not m:
                continue
            dst = resolve(tree, src, m.group(1))
            if dst is None:
                continue
            b = folder_of(tree, dst)
            if a != b:
                edges[a].add(b)
                why[(a, b)][os.path.relpath(src, tree)].add(os.path.relpath(dst, tree))
    circles = [g for g in strong_groups(nodes, edges) if len(g) > 1]
    pairs = sorted((a, b) for a in edges for b in edges[a] if a < b and a in edges[b])
    print('%sfolders: %d  edges: %d  circles: %d  folders in circles: %d  pairs both ways: %d'
          % (tree + ': ' if named else '', len(nodes), sum(len(v) for v in edges.values()), len(circles),
             sum(len(g) for g in circles), len(pairs)))
    if not summary:
        for a, b in pairs:
            print('pair     %s <-> %s   %d / %d files' % (a, b, len(why[(a, b)]), len(why[(b, a)])))
        for g in circles:
            print('circle   %s' % ' '.join(g))
            members = set(g)
            for a in g:
                for b in sorted(edges[a] & members):
                    files = why[(a, b)]
                    print('  %s -> %s   %s' % (a, b, '; '.join(
                        '%s: %s' % (f, ', '.join(sorted(h))) for f, h in sorted(files.items()))))
    return 1 if circles else 0


if __name__ == '__main__':
    sys.exit(main())
