#!/usr/bin/env python3
"""Known answers of the backup format, worked out apart from the program.

Everything here follows the byte layout of the archive, the sealed parts and
the manifest, with HKDF and AES-GCM from python3-cryptography. It reads the
small backup the program sealed (small-backup/ in the folder given), opens
its manifest and parts, reads the archive inside, seals a two-chunk part of
its own, and writes what it found to python-answers.json in that folder.

    python3 Tests/Support/backup-known-answers.py Tests/PemzoSyncCore/Backup/known-answers
"""

import hashlib
import json
import pathlib
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

KEY_INFO = b"pemzo.backup.key.v1"
SEAL_PREFIX = b"pemzo.backup:"
MANIFEST_ENDING = b":manifest"
PART_MAGIC = b"PEMZOBP1"
ARCHIVE_MAGIC = b"PEMZOMA1"
CHUNK_BYTES = 1 << 20

# The two-chunk part: byte i of its plaintext is (7 i + 3) mod 256.
TWO_CHUNK = {
    "plainBytes": CHUNK_BYTES + 100,
    "date": "2026-12-17T08-05-09-042Z",
    "part": 3,
    "prefix": "0102030405060708",
}


def backup_key(link_key):
    # An absent salt is HashLen zero bytes, which is what an empty salt means.
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=KEY_INFO).derive(link_key)


def chunk_aad(date, part, last):
    return SEAL_PREFIX + date.encode() + str(part).encode() + (b"\x01" if last else b"\x00")


def seal_part(plain, key, date, part, prefix):
    out = bytearray(PART_MAGIC + prefix)
    offset, index = 0, 0
    while True:
        end = min(offset + CHUNK_BYTES, len(plain))
        last = end == len(plain)
        box = AESGCM(key).encrypt(prefix + index.to_bytes(4, "big"), plain[offset:end], chunk_aad(date, part, last))
        out += len(box).to_bytes(4, "big") + box
        if last:
            return bytes(out)
        offset, index = end, index + 1


def open_part(sealed, key, date, part):
    assert sealed[:8] == PART_MAGIC, "part magic"
    prefix = sealed[8:16]
    position, index, plain = 16, 0, bytearray()
    while position < len(sealed):
        length = int.from_bytes(sealed[position:position + 4], "big")
        end = position + 4 + length
        assert length >= 16 and end <= len(sealed), "chunk length"
        last = end == len(sealed)
        plain += AESGCM(key).decrypt(prefix + index.to_bytes(4, "big"), sealed[position + 4:end],
                                     chunk_aad(date, part, last))
        position, index = end, index + 1
    assert index > 0, "a part without chunks"
    return bytes(plain)


def open_manifest(blob, key, date):
    return AESGCM(key).decrypt(blob[:12], blob[12:], SEAL_PREFIX + date.encode() + MANIFEST_ENDING)


def archive_entries(archive):
    assert archive[:8] == ARCHIVE_MAGIC, "archive magic"
    position, entries = 8, []
    while len(archive) - position >= 2:
        name_length = int.from_bytes(archive[position:position + 2], "big")
        name = archive[position + 2:position + 2 + name_length].decode("utf-8")
        start = position + 2 + name_length + 8
        length = int.from_bytes(archive[start - 8:start], "big")
        data = archive[start:start + length]
        assert len(data) == length, "entry cut short"
        entries.append({"name": name, "size": length, "sha256": hashlib.sha256(data).hexdigest()})
        position = start + length
    return entries


def main(folder):
    folder = pathlib.Path(folder)
    small = folder / "small-backup"
    facts = json.loads((small / "backup.json").read_text())
    link_key = bytes.fromhex(facts["linkKey"])
    date = facts["date"]
    key = backup_key(link_key)

    manifest = json.loads(open_manifest((small / "manifest.sealed").read_bytes(), key, date))
    archive = bytearray()
    for part in manifest["parts"]:
        sealed = (small / "part-{}.sealed".format(part["n"])).read_bytes()
        assert len(sealed) == part["size"], "part size"
        assert hashlib.sha256(sealed).hexdigest() == part["sha256"], "part checksum"
        archive += open_part(sealed, key, date, part["n"])
    assert len(archive) == manifest["plainBytes"], "archive size"

    plain = bytes((7 * i + 3) % 256 for i in range(TWO_CHUNK["plainBytes"]))
    sealed = seal_part(plain, key, TWO_CHUNK["date"], TWO_CHUNK["part"], bytes.fromhex(TWO_CHUNK["prefix"]))
    assert open_part(sealed, key, TWO_CHUNK["date"], TWO_CHUNK["part"]) == plain

    answers = {
        "linkKey": facts["linkKey"],
        "backupKey": key.hex(),
        "twoChunkPart": dict(TWO_CHUNK, size=len(sealed), sha256=hashlib.sha256(sealed).hexdigest()),
        "smallBackup": {
            "manifest": manifest,
            "archiveSha256": hashlib.sha256(archive).hexdigest(),
            "entries": archive_entries(bytes(archive)),
        },
    }
    (folder / "python-answers.json").write_text(json.dumps(answers, indent=2) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: backup-known-answers.py FOLDER")
    main(sys.argv[1])
