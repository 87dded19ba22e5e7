#!/usr/bin/env python3
"""Writes the seed loader images of idb_loader_fuzz into idb_loader_corpus/.

Each seed is a small valid loader image (header, loader entry records, data,
CRC-32 trailer) that reaches one path of the ID-block assembly. Run from any
directory; the files are rewritten in place.
"""
import os
import struct

HEADER_SIZE = 102
RECORD_SIZE = 57
LOADER = 4
BOOT_471 = 1


def crc32(data):
    # Polynomial 0x04C10DB7, initial 0, MSB first, no final inversion.
    crc = 0
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C10DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def pattern(n, mul):
    return bytes((i * mul + 1) & 0xFF for i in range(n))


def image(entries, rc4_disable=0, magic=b"BOOT"):
    """entries: list of (kind, name, data); grouped 471, 472, loader."""
    order = [e for k in (1, 2, 4) for e in entries if e[0] == k]
    count = lambda k: sum(1 for e in entries if e[0] == k)
    off471 = HEADER_SIZE
    off472 = off471 + RECORD_SIZE * count(1)
    off_ldr = off472 + RECORD_SIZE * count(2)
    header = bytearray(HEADER_SIZE)
    header[0:4] = magic
    struct.pack_into("<HII", header, 4, HEADER_SIZE, 0x11F, 0x01000000)
    struct.pack_into("<HBBBBB", header, 0x0E, 2024, 1, 2, 3, 4, 5)
    struct.pack_into("<BIB", header, 0x19, count(1), off471, RECORD_SIZE)
    struct.pack_into("<BIB", header, 0x1F, count(2), off472, RECORD_SIZE)
    struct.pack_into("<BIB", header, 0x25, count(4), off_ldr, RECORD_SIZE)
    header[0x2C] = rc4_disable
    out = bytearray(header)
    data_at = off_ldr + RECORD_SIZE * count(4)
    for kind, name, data in order:
        rec = bytearray(RECORD_SIZE)
        struct.pack_into("<BI", rec, 0, RECORD_SIZE, kind)
        for i, ch in enumerate(name.encode()[:20]):
            struct.pack_into("<H", rec, 5 + 2 * i, ch)
        struct.pack_into("<III", rec, 0x2D, data_at, len(data), 0)
        data_at += len(data)
        out += rec
    for _, _, data in order:
        out += data
    return bytes(out) + struct.pack("<I", crc32(out))


SEEDS = {
    "legacy": image([(BOOT_471, "init", pattern(64, 3)),
                     (LOADER, "FlashData", pattern(2048, 5)),
                     (LOADER, "FlashBoot", pattern(2048, 7))]),
    "legacy_rc4_partial": image([(LOADER, "FlashData", pattern(100, 5)),
                                 (LOADER, "FlashBoot", pattern(600, 7))], rc4_disable=1),
    "new": image([(LOADER, "FlashHead", pattern(2048, 9)),
                  (LOADER, "FlashBoot", pattern(2048, 7)),
                  (LOADER, "Extra", pattern(512, 11))], rc4_disable=1, magic=b"LDR "),
    "empty_head": image([(LOADER, "FlashHead", b""), (LOADER, "FlashBoot", pattern(2048, 7))]),
    "no_boot": image([(LOADER, "FlashData", pattern(2048, 5))]),
}

if __name__ == "__main__":
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "idb_loader_corpus")
    os.makedirs(here, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(here, name + ".img"), "wb") as f:
            f.write(data)
