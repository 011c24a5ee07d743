#!/usr/bin/env python3
"""Checks the farm tables of a data folder with a standard DBF reader (dbfread) and reads the tags
of their ".NTX" files (compound-index layout) independently of the program.

usage: farm_files.py FOLDER EXPECTED [--rows TABLE=N ...]
Prints one line per problem and exits 1 when there is any."""
import os
import struct
import sys

import dbfread


def leaf_entries(page, key_len):
    """(key, recno) pairs of a compact leaf page."""
    nkeys = struct.unpack_from('<H', page, 2)[0]
    rec_mask = struct.unpack_from('<I', page, 14)[0]
    rec_bits, dup_bits = page[20], page[21]
    dup_mask, trail_mask = page[18], page[19]
    per = page[23]
    out, prev, end = [], b'', 512
    for i in range(nkeys):
        v = int.from_bytes(page[24 + i * per:24 + (i + 1) * per], 'little')
        rec = v & rec_mask
        dup = (v >> rec_bits) & dup_mask
        trail = (v >> (rec_bits + dup_bits)) & trail_mask
        n = key_len - dup - trail
        stored = page[end - n:end]
        end -= n
        key = prev[:dup] + stored
        prev = key + b' ' * trail
        out.append((key.rstrip(b' '), rec))
    return out


def tags(path):
    """{tag name: (key expression, for expression, key count)} of a compound index file."""
    data = open(path, 'rb').read()

    def header(off):
        root = struct.unpack_from('<I', data, off)[0]
        key_len = struct.unpack_from('<H', data, off + 12)[0]
        for_len = struct.unpack_from('<H', data, off + 506)[0]
        key_expr_len = struct.unpack_from('<H', data, off + 510)[0]
        text = data[off + 512:off + 1024]
        key = text[:key_expr_len].split(b'\0')[0].decode('cp1252')
        rest = text[key_expr_len:key_expr_len + for_len] if for_len else b''
        cond = rest.split(b'\0')[0].decode('cp1252')
        return root, key_len, key, cond

    def walk(page_off, key_len):
        page = data[page_off:page_off + 512]
        attr = struct.unpack_from('<H', page, 0)[0]
        if attr & 2:
            return leaf_entries(page, key_len)
        out = []
        nkeys = struct.unpack_from('<H', page, 2)[0]
        for i in range(nkeys):
            child = struct.unpack_from('>I', page, 12 + i * (key_len + 8) + key_len + 4)[0]
            out += walk(child, key_len)
        return out

    root, key_len, _, _ = header(0)
    result = {}
    for name, tag_off in walk(root, key_len):
        troot, tkey_len, key, cond = header(tag_off)
        result[name.decode('cp1252')] = (key, cond, len(walk(troot, tkey_len)))
    return result


def main():
    folder, expected = sys.argv[1], sys.argv[2]
    rows = dict(a.split('=') for a in sys.argv[4:]) if sys.argv[3:4] == ['--rows'] else {}
    problems = []
    for line in open(expected, encoding='utf-8'):
        if not line.strip() or line.startswith('#'):
            continue
        fields, key = line.split('|')
        words = fields.split()
        table, want = words[0], [tuple(w.split(':')) for w in words[1:]]
        dbf = dbfread.DBF(os.path.join(folder, table + '.DBF'), encoding='cp1252')
        got = [(f.name, f.type, str(f.length), str(f.decimal_count)) for f in dbf.fields]
        if got != want:
            problems.append(f'{table}: fields {got}')
        records = list(dbf)
        if table in rows and len(records) != int(rows[table]):
            problems.append(f'{table}: {len(records)} rows')
        t = tags(os.path.join(folder, table + '.NTX'))
        if list(t) != [table]:
            problems.append(f'{table}.NTX: tags {list(t)}')
            continue
        k, cond, count = t[table]
        if k.strip().lower() != key.strip() or cond.strip().upper() != '!DELETED()':
            problems.append(f'{table}.NTX: key {k!r} for {cond!r}')
        if count != len(records):
            problems.append(f'{table}.NTX: {count} keys for {len(records)} rows')
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == '__main__':
    main()
