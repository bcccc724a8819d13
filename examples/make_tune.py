#!/usr/bin/env python3
"""Writes tune.vgm: a short three-voice SN76489 tune (about six seconds).

Run it from this folder to regenerate the bundled example.
"""
import struct

CLOCK = 3579545
SAMPLE_RATE = 44100

def divider(freq):
    return max(1, min(1023, round(CLOCK / (32 * freq))))

def tone(channel, freq):
    d = divider(freq)
    return bytes([0x50, 0x80 | (channel << 5) | (d & 0x0F), 0x50, (d >> 4) & 0x3F])

def volume(channel, attenuation):
    return bytes([0x50, 0x90 | (channel << 5) | attenuation])

def wait(samples):
    out = b""
    while samples > 0:
        step = min(samples, 65535)
        out += bytes([0x61]) + struct.pack("<H", step)
        samples -= step
    return out

NOTE = {"C4": 261.63, "D4": 293.66, "E4": 329.63, "F4": 349.23, "G4": 392.00, "A4": 440.00,
        "B4": 493.88, "C5": 523.25, "G3": 196.00, "C3": 130.81, "F3": 174.61, "E3": 164.81}
MELODY = ["C5", "B4", "A4", "G4", "F4", "E4", "D4", "C4", "E4", "G4", "C5", "G4"]
HARMONY = ["E4", "D4", "C4", "B4", "A4", "G4", "F4", "E4", "G4", "B4", "E4", "D4"]
BASS = ["C3", "G3", "F3", "C3", "F3", "C3", "G3", "C3", "C3", "E3", "F3", "G3"]

data = b""
for ch in range(4):
    data += volume(ch, 15)
samples = 0
beat = SAMPLE_RATE // 2
for m, h, b in zip(MELODY, HARMONY, BASS):
    data += tone(0, NOTE[m]) + volume(0, 2)
    data += tone(1, NOTE[h]) + volume(1, 5)
    data += tone(2, NOTE[b]) + volume(2, 4)
    data += wait(beat * 3 // 4)
    data += volume(0, 8) + volume(1, 10)
    data += wait(beat - beat * 3 // 4)
    samples += beat
for ch in range(4):
    data += volume(ch, 15)
data += bytes([0x62, 0x63, 0x66])
samples += 735 + 882

header = bytearray(0x40)
header[0:4] = b"Vgm "
struct.pack_into("<I", header, 0x04, 0x40 + len(data) - 4)
struct.pack_into("<I", header, 0x08, 0x151)
struct.pack_into("<I", header, 0x0C, CLOCK)
struct.pack_into("<I", header, 0x18, samples)
struct.pack_into("<I", header, 0x24, 60)
struct.pack_into("<I", header, 0x34, 0x40 - 0x34)

with open("tune.vgm", "wb") as f:
    f.write(bytes(header) + data)
