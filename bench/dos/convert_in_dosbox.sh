#!/bin/bash
# Times ZANDOR.EXE's conversion of a Mega Drive log in DOSBox (cycles=fixed
# 30000, as the tests run it): a 1.5 MB log of YM2612 writes (which the
# converter skips), data-bank bytes and SN76489 writes, without waits, so
# that the run is its conversion. It is converted RUNS times (default 4),
# plain or gzip-compressed, between two readings of CLOCK.COM; the figure is
# the time of day that passed, less one reading's own second, per run.
# CYCLES sets DOSBox's fixed cycles (3000, 8000 and 30000 are about a 286's,
# a 386's and a 486's pace).
#
#   [CYCLES=30000] bench/dos/convert_in_dosbox.sh build/ZANDOR.EXE build/tests/dos/CLOCK.COM [vgm|vgz] [RUNS]
set -euo pipefail
exe=$(realpath "$1")
clock=$(realpath "$2")
kind=${3:-vgm}
runs=${4:-4}
cycles=${CYCLES:-30000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/c"
cp "$exe" "$dir/c/ZANDOR.EXE"
cp "$clock" "$dir/c/CLOCK.COM"
python3 - "$dir/c/IN.VGM" "$kind" <<'PY'
import gzip, random, struct, sys
r = random.Random(1991)
f = bytearray(0x100)
for at, value in ((0x00, 0x206D6756), (0x08, 0x160), (0x0C, 3579545), (0x2C, 7670453), (0x34, 0x100 - 0x34)):
    struct.pack_into('<I', f, at, value)
f += bytes([0x67, 0x66, 0, 0, 0x80, 0, 0]) + bytes(r.randrange(256) for _ in range(32768))
frame = 0
while len(f) + 64 < 1536 * 1024:
    for n in range(24):
        f += bytes([0x52 + n % 2, r.randrange(256), r.randrange(256)])
    for n in range(3):
        f += bytes([0x50, r.randrange(256)])
    if frame // 60 % 2 == 1:
        f += bytes([0xE0, 0, 0, 0, 0])
        for s in range(367):
            f.append(0x80)
            if s % 16 == 15:
                f += bytes([0x52, 0x28, r.randrange(256)])
    else:
        f.append(0x70)
    frame += 1
f.append(0x66)
struct.pack_into('<I', f, 4, len(f) - 4)
open(sys.argv[1], 'wb').write(gzip.compress(bytes(f), 9) if sys.argv[2] == 'vgz' else f)
PY
{
  printf '[sdl]\noutput=surface\n[dosbox]\nmachine=svga_s3\nmemsize=16\n[cpu]\ncore=dynamic\ncycles=fixed %s\n' "$cycles"
  printf '[mixer]\nnosound=true\n[speaker]\npcspeaker=false\ntandy=on\n[dos]\nxms=true\nems=false\numb=false\n'
  printf '[autoexec]\nmount c "%s"\nc:\nCLOCK.COM > C1.TXT\nCLOCK.COM > C2.TXT\n' "$dir/c"
  for _ in $(seq "$runs"); do printf 'ZANDOR.EXE IN.VGM > Z.TXT\n'; done
  printf 'CLOCK.COM > C3.TXT\nexit\n'
} > "$dir/dosbox.conf"
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME="$dir" dosbox -conf "$dir/dosbox.conf" > /dev/null 2>&1
python3 - "$dir/c" "$runs" <<'PY'
import sys
def seconds(name):
    h, m, s = open(f'{sys.argv[1]}/{name}').read().split()[0].split(':')
    return int(h) * 3600 + int(m) * 60 + float(s)
one, two, three = (seconds(f'C{i}.TXT') for i in (1, 2, 3))
print(f'{(three - two - (two - one)) / int(sys.argv[2]):.2f} s a conversion')
PY
