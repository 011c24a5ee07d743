"""A DBF reader of its own for the backup tests: reads every table of the archives given and prints
"<archive> <table> <rows>" for each, then "<archive> orphans <n>": the phases (FASI) whose
production (PRODUZIO) is not in the same archive. Exits 1 when a table's file is not exactly its
header, its counted rows and the end byte."""
import os
import struct
import subprocess
import sys
import zipfile


def fields(data):
    """Name -> (offset in the record, length)."""
    out, pos, offset = {}, 32, 1
    while data[pos] != 0x0D:
        name = data[pos:pos + 11].split(b"\0")[0].decode("cp1252").upper()
        out[name] = (offset, data[pos + 16])
        offset += data[pos + 16]
        pos += 32
    return out


def rows(data):
    count, header, length = struct.unpack_from("<IHH", data, 4)
    return [data[header + i * length:header + (i + 1) * length] for i in range(count)]


def column(data, name):
    offset, length = fields(data)[name]
    return [r[offset:offset + length] for r in rows(data) if r[0:1] != b"*"]


def entry(z, path, name):
    """An entry's bytes; the outside archiver's PPMd entries are inflated by 7z itself."""
    try:
        return z.read(name)
    except NotImplementedError:
        return subprocess.run(["7z", "e", "-so", "-spd", "--", path, name], check=True, capture_output=True).stdout


def main():
    bad = 0
    for path in sys.argv[1:]:
        tag = os.path.basename(path)
        tables = {}
        with zipfile.ZipFile(path) as z:
            for name in z.namelist():
                if name.upper().endswith(".DBF"):
                    tables[name.upper()] = entry(z, path, name)
        for name, data in sorted(tables.items()):
            count, header, length = struct.unpack_from("<IHH", data, 4)
            if len(data) != header + count * length + 1 or data[-1] != 0x1A:
                print(f"{tag} {name} is {len(data)} bytes, not {header + count * length + 1}")
                bad = 1
            print(f"{tag} {name[:-4]} {count}")
        if "FASI.DBF" in tables and "PRODUZIO.DBF" in tables:
            codes = set(column(tables["PRODUZIO.DBF"], "CODICE"))
            orphans = [p for p in column(tables["FASI.DBF"], "PRODUZIONE") if p not in codes]
            print(f"{tag} orphans {len(orphans)}")
    sys.exit(bad)


main()
