#!/usr/bin/env python3
"""The layout tables of CONTRIBUTING.md against the tree.

  layoutcheck.py [TREE]

TREE is modules/qssnet (the data path, the default) or daemon. Run from the
repository root (reads the sources only). The tree's table ("## Layout of
the data path", "## Layout of the daemon") has one row per folder of the
tree (a row may name several, a folder below another is named by its path
from the tree, such as `agents/bd/`, and "(root)" is the tree's root). With
the data path, the table of the other trees ("## Layout of the other
trees", SECTIONS) is checked too: it names each tree and each of its
folders from the repository root (`host/dvs/`). It checks:

  - every folder of the tree has a row, and every row's folder exists;
  - every file a row names in backquotes exists: a bare name (or pattern
    such as *_join.cpp) in the row's folder or the tree's root, a name with
    a slash under the tree (the other trees': the repository root);
  - every row of a folder that holds sources names at least one of them,
    so a row tells where its concern lives;
  - every test file name (tests/, test_*.cpp) is used once, and every
    folder under tests/unit/TREE names a folder of the tree.

Prints each fault, one a line; exit status 1 when there is any.
"""
import fnmatch
import os
import re
import sys

DP = sys.argv[1].rstrip('/') if len(sys.argv) > 1 else 'modules/qssnet'
SECTION = {'modules/qssnet': 'Layout of the data path', 'daemon': 'Layout of the daemon'}[DP]
DOC = 'CONTRIBUTING.md'
# the sections checked with the data path's: title -> the trees its table
# covers
SECTIONS = {
    'Layout of the other trees': ['modules', 'commands', 'tools', 'host', 'lib'],
}
TESTS = 'tests'
UNIT = 'tests/unit/' + DP
FILE = re.compile(r'`([A-Za-z0-9_*./-]+\.(?:cpp|h))`')
FOLDER = re.compile(r'`([a-z0-9_]+(?:/[a-z0-9_]+)*)/`')
PATH = re.compile(r'`([a-z0-9_/]+)/`')


def dp_folders():
    """Every folder of the tree, by its path from the tree's root."""
    out = []
    for d, subs, _ in os.walk(DP):
        subs[:] = [x for x in subs if not x.startswith('.')]
        if d != DP:
            out.append(os.path.relpath(d, DP))
    return sorted(out)


def tree_folders(trees):
    """Each tree and its folders, from the repository root."""
    out = []
    for t in trees:
        out.append(t)
        out.extend(os.path.join(t, d) for d in sorted(os.listdir(t)) if os.path.isdir(os.path.join(t, d)))
    return out


def table_rows(text, title=SECTION, folder=FOLDER):
    """(folders, concern) of each row of the layout table."""
    m = re.search(r'^## %s\n(.*?)(?=^## )' % re.escape(title), text, re.S | re.M)
    if not m:
        return None
    rows = []
    for line in m.group(1).splitlines():
        if not line.startswith('|') or line.startswith('| ---') or line.startswith('| folder'):
            continue
        cells = [c.strip() for c in line.strip().strip('|').split('|', 1)]
        if len(cells) != 2:
            continue
        first, concern = cells
        folders = ['.'] if first == '(root)' else folder.findall(first)
        rows.append((first, folders, concern))
    return rows


def has_files(folder):
    """Whether a folder of the tree holds sources of its own (not only folders)."""
    d = os.path.join(DP, folder)
    return any(f.endswith(('.cpp', '.h')) for f in os.listdir(d)) if os.path.isdir(d) else False


def file_exists(name, folders, own_only=False):
    """Whether a row's file name is there; own_only: in the row's own folders."""
    if '/' in name:
        if own_only:
            d = os.path.dirname(name)
            if not any(d == f or d.startswith(f + '/') for f in folders if f != '.'):
                return False
        bases = [os.path.join(DP, os.path.dirname(name))]
        name = os.path.basename(name)
    else:
        bases = [os.path.join(DP, f) for f in folders] + ([] if own_only else [DP])
    for b in bases:
        if os.path.isdir(b) and fnmatch.filter(os.listdir(b), name):
            return True
    return False


def other_trees(text, title, trees, faults):
    """The checks of a table that names folders from the repository root."""
    rows = table_rows(text, title, PATH)
    if rows is None:
        faults.append(f'{DOC}: no "## {title}" section')
        return 0
    tree = tree_folders(trees)
    named = set()
    for first, folders, concern in rows:
        if not folders:
            faults.append(f'row "{first}": names no folder')
        for d in folders:
            if d not in tree:
                faults.append(f'row {d}/: no folder {d} of {" ".join(trees)}')
            named.add(d)
        own = 0
        for name in FILE.findall(concern):
            bases = [name] if '/' in name else [os.path.join(d, name) for d in folders]
            found = [b for b in bases if os.path.isdir(os.path.dirname(b) or '.')
                     and fnmatch.filter(os.listdir(os.path.dirname(b) or '.'), os.path.basename(b))]
            if not found:
                faults.append(f'row {first}: names {name}, which is not there')
            own += any(os.path.dirname(b) in folders for b in found)
        sources = [d for d in folders if os.path.isdir(d)
                   and any(f.endswith(('.cpp', '.h')) for f in os.listdir(d))]
        if sources and not own:
            faults.append(f"row {first}: names none of its folder's files")
    for d in tree:
        if d not in named:
            faults.append(f'folder {d}/: no row in the layout table "{title}"')
    return len(rows)


def main():
    faults = []
    with open(DOC) as f:
        text = f.read()
    rows = table_rows(text)
    if rows is None:
        print(f'{DOC}: no "## {SECTION}" section')
        return 1
    tree = dp_folders()
    named = set()
    for first, folders, concern in rows:
        if not folders:
            faults.append(f'row "{first}": names no folder')
        for d in folders:
            if d != '.' and d not in tree:
                faults.append(f'row {d}/: no folder {DP}/{d}')
            named.add(d)
        names = FILE.findall(concern)
        for name in names:
            if not file_exists(name, folders):
                faults.append(f'row {first}: names {name}, which is not there')
        own = [f for f in folders if f != '.' and has_files(f)]
        if own and not any(file_exists(n, own, own_only=True) for n in names):
            faults.append(f'row {first}: names none of its folder\'s files')
    for d in tree:
        if d not in named:
            faults.append(f'folder {d}/: no row in the layout table')

    seen = {}
    for root, _, files in os.walk(TESTS):
        for fn in files:
            if fn.startswith('test_') and fn.endswith('.cpp'):
                seen.setdefault(fn, []).append(os.path.join(root, fn))
    for fn, paths in sorted(seen.items()):
        if len(paths) > 1:
            faults.append(f'test file {fn} more than once: {" ".join(sorted(paths))}')
    if os.path.isdir(UNIT):
        for d, subs, _ in os.walk(UNIT):
            for x in sorted(subs):
                r = os.path.relpath(os.path.join(d, x), UNIT)
                if r not in tree and not any(r.startswith(t + '/') for t in tree):
                    faults.append(f'{UNIT}/{r}: no folder {DP}/{r}')
            subs[:] = [x for x in subs if os.path.relpath(os.path.join(d, x), UNIT) in tree]

    others = 0
    if DP == 'modules/qssnet':
        for title, trees in SECTIONS.items():
            others += other_trees(text, title, trees, faults)

    for line in faults:
        print(line)
    print(f'layout: {len(rows) + others} rows, {len(tree)} folders of {DP}, {len(faults)} faults')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
