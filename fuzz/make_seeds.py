#!/usr/bin/env python3
"""Writes the seed corpora in corpus/{vgm,midi,preprocessed,gzip}: small valid files
that reach every command class, event form and chip kind, and gzip members of them
made in every way zlib makes them. Run from this folder."""
import gzip
import io
import os
import struct
import zlib


def vgm(version, clocks, data, data_start=0x100):
    header = bytearray(max(data_start, 0x40))
    header[0:4] = b"Vgm "
    struct.pack_into("<I", header, 0x08, version)
    for offset, clock in clocks.items():
        struct.pack_into("<I", header, offset, clock)
    struct.pack_into("<I", header, 0x34, data_start - 0x34)
    struct.pack_into("<I", header, 0x04, len(header) + len(data) - 4)
    return bytes(header) + data


def smf(tracks, division=96, fmt=1):
    out = b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division)
    for t in tracks:
        out += b"MTrk" + struct.pack(">I", len(t)) + t
    return out


def prev(counts, body):
    return b"PreV" + struct.pack("<II", 23, len(body)) + bytes([1, 0, 0, 0, 0]) + bytes(counts) + body


seeds = {"vgm": {}, "midi": {}, "preprocessed": {}}
SN, YM3812, YMF262, AY, SAA = 0x0C, 0x50, 0x5C, 0x74, 0xC8
seeds["vgm"]["sn76489.vgm"] = vgm(0x150, {SN: 3579545},
    bytes([0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90, 0x62, 0x50, 0x9F, 0x63, 0x70, 0x7F, 0x61, 0x10, 0x00, 0x66]), 0x40)
seeds["vgm"]["opl3-dual.vgm"] = vgm(0x171, {SN: 3579545 | 0x40000000, YMF262: 14318180 | 0x40000000},
    bytes([0x5E, 0x01, 0x20, 0x5F, 0x05, 0x01, 0x30, 0x9F, 0x61, 0xFF, 0xFF, 0x5E, 0xB0, 0x00, 0x62, 0x66]))
seeds["vgm"]["all-chips.vgm"] = vgm(0x171, {SN: 3579545, YM3812: 3579545 | 0x40000000, YMF262: 14318180,
                                            AY: 1789772 | 0x40000000, SAA: 8000000 | 0x40000000},
    bytes([0x5A, 0x20, 0x01, 0xAA, 0x20, 0x02, 0xA0, 0x07, 0x38, 0xA0, 0x87, 0x38, 0xBD, 0x1C, 0x01,
           0xBD, 0x9C, 0x01, 0x4F, 0xFF, 0x3F, 0x00, 0x52, 0x28, 0x00, 0xAE, 0x01, 0x02, 0x61, 0x28, 0x55,
           0x67, 0x66, 0x00, 0x90, 0x7A, 0x66]))
seeds["vgm"]["short.vgm"] = b"Vgm " + bytes(60)
# A loop (from 0x106) with the header's loop base and modifier, and writes to
# every volume the fade keeps: SN76489 attenuations and a data byte after a
# latch, SAA1099 amplitudes, AY8930 volumes in both modes and under the
# envelope, YM3812 levels and connections, YMF262 4-operator mode and rhythm.
seeds["vgm"]["looped.vgm"] = vgm(0x171, {SN: 3579545, YM3812: 3579545, YMF262: 14318180, AY: 1789772, SAA: 8000000,
                                         0x1C: 0x106 - 0x1C, 0x20: 1470, 0x7C: 0x20FF0000},
    bytes([0x50, 0x92, 0xBD, 0x00, 0xF8, 0x70,
           0x50, 0x8E, 0x62, 0x50, 0x0F, 0x50, 0xB4, 0xA0, 0x08, 0x0F, 0xA0, 0x09, 0x1F, 0xA0, 0x0D, 0xA0,
           0xA0, 0x0A, 0x3F, 0xA0, 0x0D, 0xB0, 0xA0, 0x08, 0x05, 0xA0, 0x0D, 0x00, 0x5A, 0x40, 0x90, 0x5A, 0xC0,
           0x01, 0x5A, 0xBD, 0x20, 0x5A, 0x53, 0x00, 0x5F, 0x05, 0x01, 0x5F, 0x04, 0x09, 0x5E, 0x43, 0x00,
           0x5F, 0x4B, 0x00, 0x5E, 0xC3, 0x01, 0x63, 0x66]))
# A Mega Drive log: a PCM data block, YM2612 writes, DAC stream commands and
# data-bank waits around the SN76489 part.
seeds["vgm"]["mega-drive.vgm"] = vgm(0x160, {SN: 3579545, 0x2C: 7670453},
    bytes([0x67, 0x66, 0x00, 0x04, 0x00, 0x00, 0x00, 0x80, 0x90, 0xA0, 0x90, 0x52, 0x2B, 0x80, 0x53, 0x30, 0x71,
           0x90, 0x00, 0x02, 0x00, 0x2A, 0x92, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x93, 0x00, 0x00, 0x00, 0x00, 0x00,
           0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x50, 0x8F, 0x50, 0x0A, 0x50, 0x90, 0x8F,
           0x87, 0x80, 0x50, 0x9F, 0x94, 0x00, 0x68, 0x66, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
           0x00, 0x00, 0x40, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0xB0, 0x00, 0x00, 0x62, 0x66]), 0x80)

note_track = (b"\x00\xFF\x03\x05Piano" b"\x00\xFF\x51\x03\x07\xA1\x20" b"\x00\xC0\x05"
              b"\x00\x90\x3C\x40" b"\x60\x3C\x00" b"\x00\x80\x3E\x40" b"\x30\x3E\x40"
              b"\x00\xF0\x05\x7E\x7F\x09\x01\xF7" b"\x00\xF7\x02\xF8\xF9" b"\x00\xFF\x58\x04\x04\x02\x18\x08"
              b"\x81\x00\xFF\x51\x03\x0F\x42\x40" b"\x00\xFF\x2F\x00")
drum_track = b"\x00\x99\x24\x64" b"\x20\x24\x00" b"\x00\xF8" b"\x40\xB9\x07\x64" b"\x00\xE9\x00\x40" b"\x00\xFF\x2F\x00"
seeds["midi"]["two-tracks.mid"] = smf([note_track, drum_track])
seeds["midi"]["format0.mid"] = smf([note_track], division=480, fmt=0)
seeds["midi"]["no-tracks.mid"] = smf([])

seeds["preprocessed"]["sn76489.pre"] = prev([1, 0, 0, 0, 0, 0],
    bytes([0x10, 0x00, 0x02, 0x8E, 0x0F, 0x00, 0x01, 0x9F, 0x00, 0x00, 0x00, 0x00, 0x00]))
seeds["preprocessed"]["all-kinds.pre"] = prev([2, 2, 2, 2, 2, 0],
    bytes([0x00, 0x01, 1, 0x90, 0, 1, 0x1C, 0x01, 0, 1, 0x07, 0x38, 0, 1, 0x20, 0x01, 0, 1, 0x01, 0x20, 1, 0x05, 0x01,
           0, 0, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00]))
seeds["preprocessed"]["midi.pre"] = prev([0, 0, 0, 0, 0, 1],
    bytes([0x00, 0x10, 3, 0x90, 0x3C, 0x40, 0x00, 0x10, 2, 0x3C, 0x00, 0x00, 0x00, 0, 0x00, 0x00]))


def gz(data, level=9, strategy=zlib.Z_DEFAULT_STRATEGY):
    packer = zlib.compressobj(level, zlib.DEFLATED, 31, 9, strategy)
    return packer.compress(data) + packer.flush()


def gz_named(data, name):
    out = io.BytesIO()
    with gzip.GzipFile(filename=name, mode="wb", fileobj=out, mtime=0) as f:
        f.write(data)
    return out.getvalue()


seeds["gzip"] = {
    "all-chips-level9.gz": gz(seeds["vgm"]["all-chips.vgm"]),
    "mega-drive-fixed.gz": gz(seeds["vgm"]["mega-drive.vgm"], 6, zlib.Z_FIXED),
    "two-tracks-level1.gz": gz(seeds["midi"]["two-tracks.mid"], 1),
    "sn76489-stored.gz": gz(seeds["preprocessed"]["sn76489.pre"], 0),
    "runs-rle.gz": gz(bytes(range(32)) * 300 + bytes(2000), 9, zlib.Z_RLE),
    "members.gz": gz(seeds["vgm"]["sn76489.vgm"], 1) + gz(b"") + gz(seeds["vgm"]["opl3-dual.vgm"], 9),
    "named.gz": gz_named(seeds["midi"]["format0.mid"], "format0.mid"),
}
# The whole program on compressed input.
seeds["vgm"]["all-chips.vgz"] = seeds["gzip"]["all-chips-level9.gz"]
seeds["midi"]["two-tracks.mid.gz"] = seeds["gzip"]["two-tracks-level1.gz"]

for kind, files in seeds.items():
    os.makedirs(os.path.join("corpus", kind), exist_ok=True)
    for name, data in files.items():
        with open(os.path.join("corpus", kind, name), "wb") as f:
            f.write(data)
