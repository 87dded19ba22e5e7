#!/usr/bin/env python3
"""Writes the seed inputs of the command fuzz targets of this directory:
unpack_corpus/ (loader images), config_mode_corpus/ (configuration files)
and idb_command_corpus/ (flags byte + input files, see idb_command_fuzz.cpp).

Loader images come from the idb seed generator. Run from any directory; the
files are rewritten in place.
"""
import importlib.util
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location(
    "idb_seeds", os.path.join(HERE, "..", "..", "idb", "testdata", "make_idb_loader_corpus.py"))
idb_seeds = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(idb_seeds)
image, pattern, crc32 = idb_seeds.image, idb_seeds.pattern, idb_seeds.crc32
BOOT_471, BOOT_472, LOADER = 1, 2, 4


def with_header_byte(img, offset, value):
    """`img` with one header byte changed and its trailer recomputed."""
    body = bytearray(img[:-4])
    body[offset] = value
    return bytes(body) + struct.pack("<I", crc32(body))


TYPICAL = image([(BOOT_471, "ddr", pattern(2048, 3)),
                 (BOOT_472, "usbplug", pattern(4096, 5)),
                 (LOADER, "FlashData", pattern(2048, 7)),
                 (LOADER, "FlashBoot", pattern(1000, 9))])

UNPACK = {
    "typical.img": TYPICAL,
    "boot_rc4_off.img": with_header_byte(TYPICAL, 0x2D, 1),
    "same_names.img": image([(BOOT_471, "a", pattern(512, 3)), (LOADER, "a", pattern(700, 5))]),
    "long_name.img": image([(LOADER, "ABCDEFGHIJKLMNOPQRST", pattern(100, 3))]),
    "empty_entry.img": image([(BOOT_472, "zero", b""), (LOADER, "x", pattern(3, 1))]),
    "new_magic.img": image([(LOADER, "FlashHead", pattern(2048, 9))], magic=b"LDR "),
}


def ini(*sections):
    return "".join("[%s]\n%s\n" % (name, "".join("%s=%s\n" % kv for kv in keys))
                   for name, keys in sections).encode()


BASE = [
    ("CHIP_NAME", [("NAME", "ZQBA")]),
    ("VERSION", [("MAJOR", "1"), ("MINOR", "31")]),
    ("CODE471_OPTION", [("NUM", "1"), ("Path1", "ddr.bin"), ("Sleep", "1")]),
    ("CODE472_OPTION", [("NUM", "1"), ("Path1", "usbplug.bin"), ("Sleep", "0")]),
    ("LOADER_OPTION", [("NUM", "2"), ("LOADER1", "FlashData"), ("LOADER2", "FlashBoot"),
                       ("FlashData", "ddr.bin"), ("FlashBoot", "FlashBoot.bin")]),
    ("OUTPUT", [("PATH", "loader.bin"), ("IDB_PATH", "idblock.img")]),
    ("FLAG", [("471_RC4_OFF", "false"), ("RC4_OFF", "false"), ("CREATE_IDB", "true")]),
]


def replaced(base, name, keys):
    return [(n, keys if n == name else k) for n, k in base]


CONFIG = {
    "example.ini": ini(*BASE),
    "flags.ini": ini(*replaced(BASE, "FLAG", [("471_RC4_OFF", "true"), ("RC4_OFF", "TRUE"),
                                              ("CREATE_IDB", "true")])),
    "new_idb.ini": ini(*BASE, ("SYSTEM", [("NEWIDB", "true"), ("KEEPCERT", "false"),
                                          ("SM3HASH", "true")]),
                       ("BOOT0_PARAM", [("WORD_0", "0x10"), ("WORD_9", "7")]),
                       ("BOOT1_PARAM", [("WORD_0", "0xFFFFFFFF")]),
                       ("LOADER1_PARAM", [("LOAD_ADDR", "0x200000"), ("FLAG", "1")])),
    "empty_input.ini": ini(*replaced(BASE, "LOADER_OPTION",
                                     [("NUM", "2"), ("LOADER1", "FlashData"),
                                      ("LOADER2", "FlashBoot"), ("FlashData", "empty.bin"),
                                      ("FlashBoot", "FlashBoot.bin")])),
    "legacy_chip.ini": ini(*replaced(BASE, "CHIP_NAME", [("NAME", "QYAB")])),
}


def idb_input(flags, files):
    out = bytearray([flags])
    for data in files[:-1]:
        out += struct.pack("<H", len(data)) + data
    return bytes(out + files[-1])


NEW_IMAGE = image([(LOADER, "FlashHead", pattern(2048, 9)), (LOADER, "FlashBoot", pattern(2048, 7))],
                  rc4_disable=1, magic=b"LDR ")
IDB = {
    "legacy": idb_input(0x10, [pattern(1000, 3), pattern(3000, 5)]),
    "legacy_2k": idb_input(0x18, [pattern(2048, 3), b"ZQSS" + pattern(600, 5)]),
    "new": idb_input(0x21, [pattern(700, 3), pattern(2048, 5), b""]),
    "new_sm3_2k": idb_input(0x3B, [pattern(100, 3), pattern(200, 5), pattern(300, 7),
                                   pattern(4096, 9)]),
    "loader": idb_input(0x04, [TYPICAL]),
    "loader_new_2k": idb_input(0x0C, [NEW_IMAGE]),
}

if __name__ == "__main__":
    for corpus, seeds in (("unpack_corpus", UNPACK), ("config_mode_corpus", CONFIG),
                          ("idb_command_corpus", IDB)):
        path = os.path.join(HERE, corpus)
        os.makedirs(path, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(path, name), "wb") as f:
                f.write(data)
