#!/usr/bin/env python3
"""Writes the hostile archives of the restore tests into a folder.

Each archive holds one table entry "GOOD.DBF" (a table whose one row reads "good table") beside
its hostile part, except where the whole archive is the hostile part. The table entries are real
tables, one character field T of 20 and one row holding the text, so that a restore takes them.
"""
import struct
import sys
import zipfile
from pathlib import Path

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)


def table(text):
    """A DBF table with one field T (C, 20) and one row holding text."""
    header = struct.pack("<BBBBIHH20x", 0x03, 125, 1, 1, 1, 32 + 32 + 1, 1 + 20)
    field = b"T".ljust(11, b"\0") + b"C" + struct.pack("<IBB14x", 1, 20, 0)
    return header + field + b"\r" + b" " + text.ljust(20) + b"\x1a"


GOOD = table(b"good table")


def archive(name, entries, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(out / name, "w", method) as z:
        for entry_name, data in entries:
            info = zipfile.ZipInfo(entry_name)
            info.compress_type = method
            z.writestr(info, data)
    return out / name


# Names that try to leave the data folder, and names that are no file name at all.
archive("traversal.zip", [
    ("../EVIL1.DBF", table(b"evil 1")),
    ("/tmp/EVIL2.DBF", table(b"evil 2")),
    ("C:\\EVIL3.DBF", table(b"evil 3")),
    ("a\\..\\..\\EVIL4.DBF", table(b"evil 4")),
    ("sub/dir/", b""),
    ("..", b"dots"),
    ("X" * 300 + ".DBF", b"long"),
    ("GOOD.DBF", GOOD),
])

# Entries that are not tables.
archive("others.zip", [
    ("CMD_1.INI", b"[CMD]\r\n"),
    ("USER.USR", b"user"),
    ("KOLU.EXE", b"MZ"),
    ("GOOD.DBF", GOOD),
])

# Names no restore may take: a temporary name (0x7F), a folder named like a table, a command file.
archive("odd.zip", [
    ("\x7fX.DBF", table(b"temporary")),
    ("FOLDER.DBF/", b""),
    ("CMD_X.INI", b"[Command]\r\nCommand=REINDEX\r\n"),
    ("GOOD.DBF", GOOD),
])

# Table names over what is no table: text, and a FIFO (its entry says so in its Unix mode).
archive("text.zip", [("EVIL.DBF", b"just some text, no table"), ("GOOD.DBF", GOOD)])
with zipfile.ZipFile(out / "fifo.zip", "w", zipfile.ZIP_DEFLATED) as z:
    fifo = zipfile.ZipInfo("PIPE.DBF")
    fifo.external_attr = (0o010644 << 16)
    z.writestr(fifo, b"")
    z.writestr("GOOD.DBF", GOOD)

# A whole archive cut in half, and a file that is no archive.
whole = archive("whole.zip", [("GOOD.DBF", GOOD * 1000), ("OTHER.DBF", bytes(range(256)) * 400)])
data = whole.read_bytes()
(out / "truncated.zip").write_bytes(data[: len(data) // 2])
whole.unlink()
(out / "notzip.zip").write_bytes(b"This is not a zip archive at all.\r\n" * 20)

# An entry that inflates to far more than it claims: 4 MiB of zeros stored as 1,000 bytes, its
# sizes patched in the local header and the central directory.
bomb = archive("bomb.zip", [("GOOD.DBF", GOOD), ("BOMB.DBF", bytes(4 << 20))])
raw = bytearray(bomb.read_bytes())
for sig, size_off in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
    at = 0
    while (at := raw.find(sig, at)) >= 0:
        name_len = struct.unpack_from("<H", raw, at + (26 if sig == b"PK\x03\x04" else 28))[0]
        name_at = at + (30 if sig == b"PK\x03\x04" else 46)
        if raw[name_at:name_at + name_len] == b"BOMB.DBF":
            struct.pack_into("<I", raw, at + size_off, 1000)
        at += 4
bomb.write_bytes(bytes(raw))
