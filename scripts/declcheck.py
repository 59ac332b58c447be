#!/usr/bin/env python3
"""Where the exported functions of a tree are declared.

  declcheck.py [--summary] [TREE ...]

TREE is a source folder (default modules/qssnet, the data path; several may
be given, such as modules daemon commands tools host lib). Run from the
repository root after a build (needs build/compile_commands.json and the
objects under build/TREE). Every function with external linkage that the
trees' objects define is looked up in the declarations the compiler sees:
each translation unit that includes the trees' headers is preprocessed with
its own flags, and the declarations at file scope (outside function bodies,
structs and macros; through X-macros too) are attributed to the file the
preprocessor names for them. Overloads are told apart by the types of their
parameters, built-in ones and const included.

Reported:
  multi    declared in more than one header (of each tree whose program
           defines it: the data path and a tool may each have their own)
  none     declared in no header (with the objects that use it, if any)
  folder   declared in one header of the tree that defines it, not in the
           folder of its definition (a stand-in under seams/ declares
           nothing of its own; a header of another tree, such as the
           interfaces of lib/ and include/ that the data path implements or
           shares with the daemon, is that tree's; an interface that several
           folders implement, such as lib/utils/qk_platform.h, the user
           world's and the data path's, is its own folder's: all skipped)
  caller   declared in a .cpp other than the one that defines it

Exit status 1 when any list is not empty. --summary prints the counts only.
Free functions of a named namespace count under their qualified name
(opflex::poll_block), whether defined inside "namespace opflex { ... }" or
as opflex::poll_block(...) at file scope: a qualifier that no unit opens as
a namespace is a class's, and its member functions, like template
instantiations, are left out.
"""
import json
import shlex
import os
import re
import subprocess
import sys
from collections import defaultdict
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor
from functools import lru_cache

ROOT = os.getcwd()
BUILD = os.environ.get('HSW_BUILD', 'build')
DP = 'modules/qssnet'
TOPS = ('modules', 'lib', 'host', 'include', 'tests', 'bench', 'daemon', 'commands', 'tools')
JOBS = int(os.environ.get('HSW_JOBS', '4'))


@lru_cache(maxsize=None)
def rel(path):
    path = os.path.normpath(os.path.join(ROOT, path))
    return os.path.relpath(path, ROOT)


def nm_all(obj):
    """(defined, undefined) of one object: (kind, symbol) pairs of its
    external symbols, and the symbols it leaves undefined."""
    out = subprocess.run(['nm', '-C', '-g', obj], capture_output=True, text=True).stdout
    defined, undefined = [], []
    for line in out.splitlines():
        if line.startswith(' '):
            parts = line.split(None, 1)
            if len(parts) == 2 and parts[0] == 'U':
                undefined.append(parts[1])
        else:
            parts = line.split(' ', 2)
            if len(parts) == 3:
                defined.append((parts[1], parts[2]))
    return defined, undefined


NM = {}


def nm_read(objs):
    """Reads the symbols of every object once, several nm at a time."""
    todo = sorted(set(objs) - NM.keys())
    with ThreadPoolExecutor(JOBS) as ex:
        for o, syms in zip(todo, ex.map(nm_all, todo)):
            NM[o] = syms


def nm(obj, undefined=False):
    if obj not in NM:
        NM[obj] = nm_all(obj)
    if undefined:
        for sym in NM[obj][1]:
            yield 'U', sym
    else:
        yield from NM[obj][0]


# the namespaces the units open, qualified ("opflex", "a::b"), and the
# names they are made of; filled by main() from the parse before any
# symbol is looked at
NAMESPACES = set()
NS_PARTS = set()


def plain_name(sym):
    """The name of a free function's signature, qualified by its namespaces
    (None for members, operators, templates and the unnamed namespace)."""
    if '(' not in sym:
        return None
    base = re.sub(r'\[abi:\w+\]', '', sym.split('(')[0])
    if 'operator' in base or '<' in base or ' ' in base:
        return None
    if '::' in base and base.rsplit('::', 1)[0] not in NAMESPACES:
        return None
    return base


@lru_cache(maxsize=None)
def all_objects():
    outs = []
    for e in json.load(open(os.path.join(BUILD, 'compile_commands.json'))):
        args = shlex.split(e['command'])
        outs.append(os.path.join(BUILD, args[args.index('-o') + 1]))
    return tuple(o for o in outs if os.path.exists(o))


def objects(top):
    """The objects the build makes now under top (none left over from a
    source since removed)."""
    for out in all_objects():
        if out.startswith(top + '/'):
            yield out


def source_of(obj):
    # build/<dir>/CMakeFiles/<target>.dir/<path>.cpp.o -> <dir>/<path>.cpp
    d, _, rest = obj.partition('/CMakeFiles/')
    src = rest.split('.dir/', 1)[1][:-2]
    src = '/'.join('..' if c == '__' else c for c in src.split('/'))
    return rel(os.path.join(d[len(BUILD) + 1:], src))


TOKEN = re.compile(r'''
    \s*(?:
    (?P<str>"(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*')
  | (?P<id>[A-Za-z_]\w*)
  | (?P<p>[{}();=])
  | (?P<other>\S))
''', re.X)
# inside a body only its braces count (and strings, which may hold braces)
BRACE = re.compile(r'''"(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*'|[{}]''')
MARKER = re.compile(r'^# (\d+) "([^"]*)"[^\n]*\n?', re.M)


def declarations(tu, command):
    """(name, file, line, is_definition) for every file-scope function
    declarator seen in one preprocessed translation unit."""
    args = shlex.split(command)
    out_i = args.index('-o')
    del args[out_i:out_i + 2]
    c_i = args.index('-c')
    del args[c_i]
    args = [a for a in args if a != tu]
    res = subprocess.run(args + ['-E', tu], capture_output=True, text=True,
                         cwd=os.path.join(ROOT, BUILD))
    if res.returncode != 0:
        sys.stderr.write('declcheck: cannot preprocess %s\n' % tu)
        return [], {}, set()
    return parse(res.stdout)


def project_lines(out):
    """(file, line, text) of the lines of preprocessed output that come from
    the project's trees (those of the system headers are skipped whole)."""
    marks = list(MARKER.finditer(out))
    for i, m in enumerate(marks):
        cur = m.group(2)
        if cur.startswith('<'):
            continue
        cur = rel(os.path.join(ROOT, BUILD, cur))
        if not cur.startswith(TOPS):
            continue
        end = marks[i + 1].start() if i + 1 < len(marks) else len(out)
        line = int(m.group(1))
        for text in out[m.end():end].splitlines():
            line += 1
            if not text.startswith('#'):
                yield cur, line, text


def parse(out):
    """(found, aliases, namespaces): the declarators of one preprocessed
    translation unit, the typedefs it makes and the namespaces it opens."""
    ALIASES.clear()
    found = []
    spaces = set()
    stack = []          # 'c': extern "C" {, ('ns', name): namespace, False: a body
    stmt = []           # tokens of the current file-scope statement
    held = []
    bodies = 0          # the False entries of stack
    for cur, line, text in project_lines(out):
        pos, n = 0, len(text)
        while pos < n:
            if bodies:
                m = BRACE.search(text, pos)
                if not m:
                    break
                pos = m.end()
                tok = m.group()
                if tok == '{':
                    stack.append(False)
                    bodies += 1
                elif tok == '}':
                    if not stack.pop():
                        bodies -= 1
                    if not bodies:
                        stmt, held = held, []
                continue
            m = TOKEN.match(text, pos)
            if not m:
                break
            pos = m.end()
            kind = m.lastgroup
            tok = m.group(kind)
            if kind == 'p' and tok == '{':
                names = [t for t, _, _ in stmt]
                if names[-2:] == ['extern', '""']:
                    scope = 'c'
                elif 'namespace' in names[:2] and '(' not in names:
                    # namespace a::b { (None: the unnamed one)
                    ns = ''.join(names[names.index('namespace') + 1:])
                    outer = prefix(stack)
                    scope = ('ns', None if not ns or outer is None else outer + ns)
                    if scope[1]:
                        spaces.add(scope[1])
                else:
                    scope = False
                    bodies += 1
                    if prefix(stack) is not None:
                        found.extend(declarators(stmt, True, prefix(stack)))
                stack.append(scope)
                # typedef struct tag { ... } name; keeps its head
                held = stmt if stmt and stmt[0][0] == 'typedef' else []
                stmt = []
                continue
            if kind == 'p' and tok == '}':
                if stack:
                    stack.pop()
                stmt, held = held, []
                continue
            if kind == 'p' and tok == ';':
                ids = [t for t, _, _ in stmt if re.match(r'[A-Za-z_]\w*$', t)]
                if ids[:1] == ['typedef'] and len(ids) > 2:
                    ALIASES.setdefault(ids[-1], set()).update(ids[1:-1])
                elif ids[:1] == ['using'] and len(ids) > 2 and '=' in [t for t, _, _ in stmt]:
                    ALIASES.setdefault(ids[1], set()).update(ids[2:])
                elif prefix(stack) is not None:
                    found.extend(declarators(stmt, False, prefix(stack)))
                stmt = []
                continue
            stmt.append(('""' if kind == 'str' else tok, cur, line))
    return found, dict(ALIASES), spaces


def prefix(stack):
    """The qualifier of the names declared at this point ("" at file scope,
    "a::b::" in namespace a::b), None inside the unnamed namespace."""
    for scope in reversed(stack):
        if isinstance(scope, tuple):
            return scope[1] and scope[1] + '::'
    return ''


IDENT = re.compile(r'[A-Za-z_]\w*$')


def declarators(stmt, definition, qual=''):
    """(name, parameters, file, line, definition) of each name followed by
    '(' at parenthesis depth 0, before any '='; the name qualified by qual
    (the namespaces around the statement) and by its own a::b:: before it;
    parameters: the token lists of the parameters."""
    out = []
    depth = 0
    for i, (tok, f, ln) in enumerate(stmt):
        if tok == '(':
            if depth == 0 and i > 0:
                prev = stmt[i - 1][0]
                if IDENT.match(prev) and prev not in KEYWORDS:
                    j, name = i - 1, prev
                    while j >= 3 and stmt[j - 1][0] == ':' and stmt[j - 2][0] == ':' and IDENT.match(stmt[j - 3][0]):
                        j -= 3
                        name = stmt[j][0] + '::' + name
                    out.append((qual + name, parameters([t for t, _, _ in stmt[i + 1:]]), f, ln, definition))
            depth += 1
        elif tok == ')':
            depth -= 1
        elif tok == '=' and depth == 0:
            break
    return out


def parameters(tokens):
    """Splits the tokens after an opening parenthesis, up to its closing one,
    at the commas of depth 0."""
    params, cur, depth = [], [], 0
    for t in tokens:
        if t in '(<[':
            depth += 1
        elif t in ')>]':
            if depth == 0:
                break
            depth -= 1
        if t == ',' and depth == 0:
            params.append(cur)
            cur = []
        else:
            cur.append(t)
    if cur:
        params.append(cur)
    if params == [['void']]:
        params = []
    return params


KEYWORDS = {'sizeof', 'alignof', 'decltype', 'static_assert', '__attribute__', 'alignas',
            'noexcept', 'typeof', '__typeof__', 'asm', '__asm__', 'if', 'while', 'for',
            'switch', 'return', 'requires', 'throw'}
BUILTIN = {'unsigned', 'signed', 'int', 'char', 'short', 'long', 'const', 'volatile', 'void',
           'bool', 'float', 'double', 'std', '__int128', 'wchar_t', 'char8_t', 'char16_t',
           'char32_t', 'restrict', '__restrict'}
LOOSE = {'int', 'const', 'volatile', 'std', 'restrict', '__restrict'}


@lru_cache(maxsize=None)
def signature_params(sym):
    """The parameter texts of a demangled signature."""
    inner = sym[sym.index('(') + 1:sym.rindex(')')]
    toks = re.findall(r'[A-Za-z_]\w*|\.\.\.|.', inner)
    return [' '.join(p) for p in parameters([t for t in toks if t.strip()])]


def count_ok(sig_params, decl_params):
    return len(sig_params) == len(decl_params)


# typedef name -> the names in its definition; the system headers' typedefs
# are not read, their fixed-width types are known (x86-64). A worker
# collects one unit's typedefs in ALIASES, main() merges them all here.
ALIASES = {}
KNOWN = {
    'int8_t': {'signed', 'char'}, 'uint8_t': {'unsigned', 'char'}, 'int16_t': {'short'},
    'uint16_t': {'unsigned', 'short'}, 'int32_t': {'int'}, 'uint32_t': {'unsigned', 'int'},
    'int64_t': {'long'}, 'uint64_t': {'unsigned', 'long'}, 'size_t': {'unsigned', 'long'},
    'ssize_t': {'long'}, 'intptr_t': {'long'}, 'uintptr_t': {'unsigned', 'long'},
    # the C library's, libuv's and rapidjson's that the namespaces' functions take
    'FILE': {'_IO_FILE'}, 'uv_handle_t': {'uv_handle_s'}, 'uv_write_t': {'uv_write_s'},
    'uv_loop_t': {'uv_loop_s'}, 'Value': {'GenericValue'},
}


def types_ok(sig_params, decl_params, strict=False):
    for sp, dp in zip(sig_params, decl_params):
        if '(' in sp or '__va_list_tag' in sp:
            continue        # a function type or va_list: named by a typedef
        if '<' in sp and 'std' not in sp:
            # a template's own name only: the demangler writes out its
            # namespaces and arguments, the defaults too, where a typedef or
            # a using names them
            sp = re.findall(r'[A-Za-z_]\w*', sp[:sp.index('<')])[-1] + sp[sp.rindex('>') + 1:]
        words = set(re.findall(r'[A-Za-z_]\w*', sp))
        ids = words - BUILTIN
        if ':' in sp:
            # a namespace's qualifier, which a declaration inside it leaves out
            ids -= set(re.findall(r'(\w+)\s*:\s*:', sp)) & NS_PARTS
        if 'std' in words:
            # the standard library's names as the demangler spells them out
            # (std::string is std::__cxx11::basic_string<char, ...>)
            ids -= set(re.findall(r':\s*:\s*(\w+)', sp))
        todo = list(dp)
        if strict and len(todo) > 1 and re.match(r'[A-Za-z_]\w*$', todo[-1]) and \
                todo[-1] not in BUILTIN and todo[-2] not in ('struct', 'enum', 'union', 'class'):
            todo.pop()      # the parameter's name (a name may alias a type)
        seen = set()
        while todo:
            t = todo.pop()
            if t not in seen:
                seen.add(t)
                todo.extend(ALIASES.get(t, ()))
        if not ids <= seen:
            return False
        # strict: the same built-in type ("int" implied) and const where
        # the signature has it
        if strict and ((words & BUILTIN) - LOOSE != (seen & BUILTIN) - LOOSE or
                       ('const' in words and 'const' not in seen)):
            return False
    return True


@lru_cache(maxsize=None)
def resolved(name, decl_params):
    """resolve() for the overloads of name defined (the same declaration is
    seen in many units)."""
    return resolve(BY_NAME[name], decl_params)


BY_NAME = defaultdict(list)     # plain name -> its defined signatures


def resolve(sigs, decl_params):
    """The defined overloads a declaration with these parameters declares:
    those with as many parameters whose types name the same structs and
    enums (through the typedefs seen; function types are not compared)."""
    cands = [s for s in sigs if count_ok(signature_params(s), decl_params)]
    found = [s for s in cands if types_ok(signature_params(s), decl_params)]
    if len(found) > 1:
        # overloads: those whose built-in types and const are all in the
        # declaration too, the one that names most of them
        exact = [s for s in found if types_ok(signature_params(s), decl_params, strict=True)]
        if exact:
            words = {s: len(re.findall(r'[A-Za-z_]\w*', ' '.join(signature_params(s)))) for s in exact}
            found = [s for s in exact if words[s] == max(words.values())]
    return found


def main():
    summary = '--summary' in sys.argv
    trees = [a.rstrip('/') for a in sys.argv[1:] if not a.startswith('--')] or [DP]
    dp_objs = [o for t in trees for o in objects(os.path.join(BUILD, t))]
    cc = json.load(open(os.path.join(BUILD, 'compile_commands.json')))
    tus = [(e['file'], e['command']) for e in cc
           if any('-I%s/%s' % (ROOT, t) in e['command'] or '/%s/' % t in e['file'] for t in trees)]
    # preprocessing and parsing are both costly: one process per job
    with ProcessPoolExecutor(JOBS) as ex:
        everything = list(ex.map(declarations, *zip(*tus), chunksize=4)) if tus else []
    for _, _, spaces in everything:
        NAMESPACES.update(spaces)
    for ns in NAMESPACES:
        NS_PARTS.update(ns.split('::'))
    nm_read(dp_objs + [o for t in ('modules', 'lib', 'host', 'daemon', 'commands', 'tools', 'tests', 'bench')
                       for o in objects(os.path.join(BUILD, t))])
    defined = {}            # signature -> defining source (None: inline in a header)
    homes = defaultdict(set)   # signature -> folders of its definitions
    for o in dp_objs:
        for kind, sym in nm(o):
            if kind not in 'TW' or not plain_name(sym):
                continue
            if kind == 'T':
                defined[sym] = source_of(o)
            else:
                defined.setdefault(sym, None)
    # where else the programs define them (another tree's implementation of
    # an interface)
    for t in ('modules', 'lib', 'host', 'daemon', 'commands', 'tools'):
        for o in objects(os.path.join(BUILD, t)):
            for kind, sym in nm(o):
                if kind == 'T' and sym in defined:
                    homes[sym].add(os.path.dirname(source_of(o)))
    by_name = BY_NAME
    for sym in defined:
        by_name[plain_name(sym)].append(sym)
    users = defaultdict(set)        # signature -> sources of objects that call it
    for o in dp_objs + list(objects(os.path.join(BUILD, 'tests'))) + list(objects(os.path.join(BUILD, 'bench'))):
        for _, sym in nm(o, undefined=True):
            if sym in defined:
                users[sym].add(source_of(o))

    decl = defaultdict(set)         # signature -> {(file, line)}
    ALIASES.clear()
    for name, names in KNOWN.items():
        ALIASES[name] = set(names)
    for _, aliases, _ in everything:
        for name, names in aliases.items():
            ALIASES.setdefault(name, set()).update(names)
    for found, _, _ in everything:
        for name, params, f, ln, definition in found:
            # a definition in a .cpp (the provider's, or a test's double of
            # it) declares nothing for others; one in a header does
            if name not in by_name or (definition and f.endswith(('.cpp', '.cc'))):
                continue
            for sym in resolved(name, tuple(tuple(p) for p in params)):
                decl[sym].add((f, ln))

    def tree_of(path):
        return next((t for t in trees if path.startswith(t + '/')), None)

    def label(sym):
        name = plain_name(sym)
        return name if len(by_name[name]) == 1 else sym

    multi, none, folder, caller = [], [], [], []
    for sym in sorted(defined):
        src = defined[sym]
        files = {f for f, _ in decl[sym]}
        hdrs = sorted(f for f in files if not f.endswith(('.cpp', '.cc')))
        cpps = sorted(f for f in files if f.endswith(('.cpp', '.cc')) and f != src)
        # two trees' programs may each define it (the data path's and a
        # tool's): each declares its own once
        own = {tree_of(os.path.join(h, 'x')) for h in homes[sym]} - {None}
        if len(hdrs) > 1 and not (len(own) > 1 and len(hdrs) == len({tree_of(h) for h in hdrs}) and
                                  {tree_of(h) for h in hdrs} <= own):
            multi.append((label(sym), hdrs))
        elif not hdrs:
            none.append((label(sym), src, sorted(users[sym] - {src})))
        elif src and '/seams/' not in src and tree_of(src) and tree_of(hdrs[0]) == tree_of(src) and \
                os.path.dirname(hdrs[0]) != os.path.dirname(src) and len(homes[sym]) == 1:
            folder.append((label(sym), src, hdrs[0]))
        if cpps:
            caller.append((label(sym), src, cpps))

    print('defined: %d  in >1 header: %d  in none: %d  other folder: %d  caller-declared: %d'
          % (len(defined), len(multi), len(none), len(folder), len(caller)))
    if not summary:
        for name, hdrs in multi:
            print('multi   %s: %s' % (name, ' '.join(hdrs)))
        for name, src, used in none:
            print('none    %s (%s)%s' % (name, src, ' used by ' + ' '.join(used) if used else ''))
        for name, src, hdr in folder:
            print('folder  %s (%s): %s' % (name, src, hdr))
        for name, src, cpps in caller:
            print('caller  %s (%s): %s' % (name, src, ' '.join(cpps)))
    return 1 if multi or none or folder or caller else 0


if __name__ == '__main__':
    sys.exit(main())
