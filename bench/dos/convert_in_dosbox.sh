#!/bin/bash
# The wait before the first note of ZANDOR.EXE in DOSBox at fixed cycles
# (3000, 8000 and 30000 are about a 286's, a 386's and a 486's pace): from
# the start of ZANDOR.EXE to its taking INT 08h for the first frame, in BIOS
# ticks, as WATCH.COM (bench/dos/watch.asm) notes them; and its parts: the
# conversion (the converter program's holding INT 09h) and the load with its
# check (from then to the first frame). Each run is a DOSBox of its own,
# stopped once the first frame is due, so no tune is played out. The DOS
# calls that ZANDOR.EXE made until then are counted too.
#
#   [CYCLES=30000] bench/dos/convert_in_dosbox.sh build/ZANDOR.EXE KIND [RUNS]
#
# KIND, each generated here from a fixed seed:
#   md-vgm  a 1.5 MB Mega Drive log: YM2612 writes (which play mapped on the
#           OPL3), data-bank bytes and SN76489 writes, almost no waits
#   md-vgz  the same, gzip-compressed (level 9)
#   opl3    a 35 s OPL3 tune shaped like a real one: one write a frame, 93%
#           of frames under 100 us apart (1 to 4 samples), the median 2
#           samples (45 us), the rest 5 to 60 samples; about 1.5 MB
#   midi    a 36-track MIDI file of 45 s at 120 beats a minute: each track a
#           note every eighth of a beat, 35 notes struck together; about
#           200 KB (its tracks are in DOS memory while it converts)
# RUNS: default 1; each run's figures are printed, then their mean.
# ZANDOR_MAP, when set, is set for ZANDOR.EXE too (off: the YM2612 is skipped).
# OUT_PRE=folder keeps the stream that ZANDOR.EXE made there, as KIND.pre.
# PROFILE=build/dos (the folder of zandor.elf and converter.elf) samples
# where the processor is until the first frame, at 1 kHz, and prints the
# routines of the player and the converter program that took most samples.
set -euo pipefail
exe=$(realpath "$1")
kind=${2:-md-vgm}
runs=${3:-1}
cycles=${CYCLES:-30000}
here=$(dirname "$(realpath "$0")")
dir=$(mktemp -d)
trap '[ -n "${KEEP_DIR:-}" ] || rm -rf "$dir"' EXIT
mkdir "$dir/c"
cp "$exe" "$dir/c/ZANDOR.EXE"
nasm -f bin ${PROFILE:+-DPROFILE} "$here/watch.asm" -o "$dir/c/WATCH.COM"
case $kind in
  midi) input=IN.MID ;;
  md-vgm | md-vgz | opl3) input=IN.VGM ;;
  *) echo "unknown kind $kind" >&2; exit 2 ;;
esac
python3 - "$dir/c/$input" "$kind" <<'PY'
import gzip, random, struct, sys
r = random.Random(1991)
path, kind = sys.argv[1], sys.argv[2]

def vgm_header(clocks):
    f = bytearray(0x100)
    for at, value in ((0x00, 0x206D6756), (0x08, 0x160), (0x34, 0x100 - 0x34), *clocks):
        struct.pack_into('<I', f, at, value)
    return f

if kind in ('md-vgm', 'md-vgz'):
    f = vgm_header(((0x0C, 3579545), (0x2C, 7670453)))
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
    open(path, 'wb').write(gzip.compress(bytes(f), 9) if kind == 'md-vgz' else f)
elif kind == 'opl3':
    f = vgm_header(((0x5C, 14318180),))
    f += bytes([0x5F, 0x05, 0x01])  # OPL3 mode
    samples = 0
    registers = [0x20 + n for n in range(22)] + [0x40 + n for n in range(22)] + [0xA0 + n for n in range(9)] + [0xB0 + n for n in range(9)]
    while samples < 35 * 44100:
        f += bytes([0x5E + r.randrange(2), r.choice(registers), r.randrange(256)])
        p = r.random()
        wait = 1 if p < 0.30 else 2 if p < 0.60 else 3 if p < 0.83 else 4 if p < 0.93 else r.randrange(5, 61)
        f += bytes([0x6F + wait]) if wait <= 16 else bytes([0x61, wait & 0xFF, wait >> 8])
        samples += wait
    f.append(0x66)
    struct.pack_into('<I', f, 4, len(f) - 4)
    struct.pack_into('<I', f, 0x18, samples)
    open(path, 'wb').write(f)
else:
    def number(n):
        out = [n & 0x7F]
        while n > 0x7F:
            n >>= 7
            out.insert(0, 0x80 | n & 0x7F)
        return bytes(out)
    tracks = [bytes([0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, 0xFF, 0x2F, 0])]
    for t in range(35):
        channel = t % 16
        body = bytearray([0, 0xC0 | channel, r.randrange(128)])
        for step in range(45 * 2 * 8):
            note = 36 + r.randrange(60)
            body += number(0) + bytes([0x90 | channel, note, 40 + r.randrange(80)])
            body += number(60) + bytes([0x80 | channel, note, 64])
        body += bytes([0, 0xFF, 0x2F, 0])
        tracks.append(bytes(body))
    f = b'MThd' + struct.pack('>IHHH', 6, 1, len(tracks), 480)
    for body in tracks:
        f += b'MTrk' + struct.pack('>I', len(body)) + body
    open(path, 'wb').write(f)
PY
printf '%s: %s bytes at %s cycles\n' "$kind" "$(stat -c %s "$dir/c/$input")" "$cycles"
{
  printf '[sdl]\noutput=surface\n[dosbox]\nmachine=svga_s3\nmemsize=16\n[cpu]\ncore=%s\ncycles=fixed %s\n' "${CORE:-dynamic}" "$cycles"
  printf '[mixer]\nnosound=true\n[speaker]\npcspeaker=false\ntandy=on\n[sblaster]\nsbtype=sb16\noplmode=opl3\n'
  printf '[dos]\nxms=true\nems=false\numb=false\n'
  printf '[autoexec]\nmount c "%s"\nc:\n' "$dir/c"
  if [ -n "${ZANDOR_MAP:-}" ]; then printf 'SET ZANDOR_MAP=%s\n' "$ZANDOR_MAP"; fi
  printf 'WATCH.COM %s > Z.TXT\nexit\n' "$input"
} > "$dir/dosbox.conf"
for run in $(seq "$runs"); do
  rm -f "$dir/c/WATCH.TXT" "$dir/c/Z.TXT" "$dir/c/OUT.PRE"
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME="$dir" dosbox -conf "$dir/dosbox.conf" > /dev/null 2>&1 &
  dosbox=$!
  # WATCH.TXT is written and closed when the first frame is due.
  while kill -0 "$dosbox" 2> /dev/null && ! grep -q INT21 "$dir/c/WATCH.TXT" 2> /dev/null; do sleep 0.2; done
  sleep 0.5
  kill "$dosbox" 2> /dev/null || true
  wait "$dosbox" 2> /dev/null || true
  cp "$dir/c/WATCH.TXT" "$dir/run$run.txt"
  if [ -n "${PROFILE:-}" ]; then cp "$dir/c/SAMPLES.BIN" "$dir/samples$run.bin"; fi
  if [ -n "${OUT_PRE:-}" ]; then cp "$dir/c/OUT.PRE" "$OUT_PRE/$kind.pre"; fi
done
python3 - "$dir" "$runs" <<'PY'
import sys
folder, runs = sys.argv[1], int(sys.argv[2])
tick = 65536 / 1193182  # a BIOS tick, in seconds
totals = []
for run in range(1, runs + 1):
    lines = [line.split() for line in open(f'{folder}/run{run}.txt')]
    start = next(int(w[2]) for w in lines if w[1] == 'START')
    vectors = [(w[2], int(w[3])) for w in lines if w[1] == 'VECTOR']
    calls = ' '.join(f'{w[2]}h:{w[3]}' for w in lines if w[1] == 'INT21')
    first = next(t for v, t in vectors if v == '2508')
    keyboard = [t for v, t in vectors if v == '2509']
    # The player's INT 09h at its start, then the converter program's pair.
    converted = (keyboard[2] - keyboard[1]) * tick if len(keyboard) >= 3 else float('nan')
    loaded = (first - keyboard[2]) * tick if len(keyboard) >= 3 else float('nan')
    wait = (first - start) * tick
    totals.append((wait, converted, loaded))
    print(f'run {run}: wait {wait:.2f} s (conversion {converted:.2f} s, load and check {loaded:.2f} s); INT 21h: {calls}')
mean = [sum(t[i] for t in totals) / runs for i in range(3)]
print(f'mean of {runs}: wait {mean[0]:.2f} s, conversion {mean[1]:.2f} s, load and check {mean[2]:.2f} s')
PY
if [ -n "${PROFILE:-}" ]; then
  python3 - "$dir" "$runs" "$(realpath "$PROFILE")" <<'PY'
import bisect, collections, struct, subprocess, sys
folder, runs, elf = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def symbols(path):
    out = subprocess.run(['nm', '-n', '-C', path], capture_output=True, text=True, check=True).stdout
    table = [(int(a, 16), name) for a, kind, name in (l.split(' ', 2) for l in out.splitlines() if l[:1] != ' ') if kind in 'tTwW']
    return [a for a, _ in table], [n for _, n in table]
player, converter = symbols(f'{elf}/zandor.elf'), symbols(f'{elf}/converter.elf')
paragraph = next(int(l.split()[0], 16) for l in subprocess.run(['nm', f'{elf}/zandor.elf'], capture_output=True, text=True).stdout.splitlines() if l.endswith(' __converter_paragraph'))
samples = []
for run in range(1, runs + 1):
    data = open(f'{folder}/samples{run}.bin', 'rb').read()
    samples += struct.iter_unpack('<HH', data)
segments = collections.Counter(cs for _, cs in samples)
code = next((cs for cs in segments if cs + paragraph in segments), None)
if code is None:  # only one of the two programs sampled: the converter's is the later segment
    code = min(segments, key=lambda cs: -segments[cs]) - paragraph
where = collections.Counter()
for ip, cs in samples:
    if cs == code: table, program = player, 'player'
    elif cs == code + paragraph: table, program = converter, 'converter'
    else:
        where[f'elsewhere (segment {cs:04X})'] += 1
        continue
    i = bisect.bisect_right(table[0], ip) - 1
    where[f'{program}: {table[1][i] if i >= 0 else "?"}'] += 1
print(f'{len(samples)} samples')
for name, n in where.most_common(40):
    print(f'{100 * n / len(samples):5.1f}%  {name}')
PY
fi
