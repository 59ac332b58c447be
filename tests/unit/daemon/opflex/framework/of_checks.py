#!/usr/bin/env python3
"""Independent checks for the framework's tests.

  of_checks.py unquote   each input line an escaped URI element; prints the
                         hex of urllib.parse.unquote_to_bytes of it
  of_checks.py mo FILE   FILE a JSON array of managed objects; checks their
                         form (member order, property entries) and prints one
                         line per object and per property:
                           O <uri> <subject> <children json> <parent json>
                           P <uri> <name> <data json>
"""
import json
import sys
import urllib.parse

MO_KEYS = ['subject', 'uri', 'properties', 'children']
PARENT_KEYS = ['parent_subject', 'parent_uri', 'parent_relation']


def dump(v):
    return json.dumps(v, separators=(',', ':'), sort_keys=False)


def unquote():
    for line in sys.stdin:
        line = line.rstrip('\n')
        print(urllib.parse.unquote_to_bytes(line).hex())


def mo(path):
    text = open(path, encoding='utf-8').read()
    objs = json.loads(text)
    assert isinstance(objs, list), 'not an array'
    for o in objs:
        keys = list(o.keys())
        assert keys[:4] == MO_KEYS, keys
        assert keys[4:] in ([], PARENT_KEYS), keys
        assert isinstance(o['properties'], list) and isinstance(o['children'], list)
        assert all(isinstance(c, str) for c in o['children'])
        parent = [o[k] for k in PARENT_KEYS] if keys[4:] else None
        print('O', o['uri'], o['subject'], dump(o['children']), dump(parent))
        for p in o['properties']:
            assert list(p.keys()) == ['name', 'data'], p
            print('P', o['uri'], p['name'], dump(p['data']))
    # Compact: python's own compact writing of the parse gives the same text.
    if dump(objs) != text and json.dumps(objs, separators=(',', ':'), ensure_ascii=False) != text:
        print('NOT COMPACT')


if __name__ == '__main__':
    if sys.argv[1] == 'unquote':
        unquote()
    else:
        mo(sys.argv[2])
