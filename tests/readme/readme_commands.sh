#!/usr/bin/env bash
# The README's first screen, followed as a newcomer would: its first command's
# install step (which must not need to install anything here) and configure
# step in a fresh folder, then the example and every command of the "Play a
# file" table, run in a folder laid out as the README's `build`.
#   readme_commands.sh SOURCE_DIR ZANDOR_BINARY
set -uo pipefail
src=$1 zandor=$2
readme=$src/README.md
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

first=$(grep -m1 '^    tools/install-packages --play' "$readme" | sed 's/^    //')
[[ -n $first ]] || { echo "FAIL: no first command (tools/install-packages --play ...) in README.md"; exit 1; }
echo "first command: $first"
IFS=$'\n' read -r -d '' -a pieces < <(printf '%s' "$first" | sed 's/ && /\n/g'; printf '\0')
[[ ${#pieces[@]} -eq 5 ]] || fail "the first command has ${#pieces[@]} steps, not 5 (install, configure, build, cd build, play)"

# The install step: every package it names is already here, so it must end
# without calling apt-get (a stand-in that fails takes its place).
mkdir -p "$work/shim"
printf '#!/bin/sh\necho "apt-get called: $*" >&2\nexit 1\n' > "$work/shim/apt-get"
cp "$work/shim/apt-get" "$work/shim/sudo"
chmod +x "$work/shim/apt-get" "$work/shim/sudo"
(cd "$src" && PATH="$work/shim:$PATH" bash -c "${pieces[0]}") || fail "the install step: ${pieces[0]}"

# The configure step, in a fresh folder: it must not look for what only the
# full install brings (GoogleTest, Google Benchmark).
configure=${pieces[1]//-B build/-B $work/configured}
[[ $configure != "${pieces[1]}" ]] || fail "the configure step does not build into 'build': ${pieces[1]}"
(cd "$src" && bash -c "$configure" > "$work/configure.log" 2>&1) || { cat "$work/configure.log"; fail "the configure step: $configure"; }
if grep -q '^GTest_DIR\|^benchmark_DIR' "$work/configured/CMakeCache.txt" 2>/dev/null; then
  fail "the configure step looks for GoogleTest or Google Benchmark, which --play does not install"
fi
[[ ${pieces[3]} == "cd build" ]] || fail "the fourth step is not 'cd build': ${pieces[3]}"

# The folder the README's commands run in: build/, beside the examples.
mkdir -p "$work/tree/build"
ln -s "$src/examples" "$work/tree/examples"
run() {  # run COMMAND: a README command, ./zandor being the built program
  local command=${1//.\/zandor/\"$zandor\"}
  (cd "$work/tree/build" && bash -c "$command" < /dev/null > "$work/out.txt" 2> "$work/err.txt")
}
run "${pieces[4]}" || fail "the play step: ${pieces[4]}"
grep -q '^Done preprocessing VGM' "$work/out.txt" || fail "the play step did not convert the example: ${pieces[4]}"

# Every command of the "Play a file" table that names no placeholder.
table=$(sed -n '/^| to | type |$/,/^$/p' "$readme")
[[ -n $table ]] || fail "no '| to | type |' table in README.md"
commands=0
while IFS= read -r command; do
  [[ " $command " == *" FILE "* || $command == *FOLDER* ]] && continue  # a placeholder
  commands=$((commands + 1))
  echo "table command: $command"
  rm -f "$work/tree/build/"*.wav "$work/tree/build/"*.txt
  run "$command" || { cat "$work/err.txt"; fail "exit status of: $command"; continue; }
  case $command in
    *ZANDOR_WAV=*)
      wav=$(sed 's/.*ZANDOR_WAV=\([^ ]*\).*/\1/' <<< "$command")
      [[ $(head -c 4 "$work/tree/build/$wav" 2>/dev/null) == RIFF && $(stat -c %s "$work/tree/build/$wav") -gt 100000 ]] ||
        fail "no WAV with the tune from: $command" ;;
    *ZANDOR_TRACE=*)
      trace=$(sed 's/.*ZANDOR_TRACE=\([^ ]*\).*/\1/' <<< "$command")
      grep -q ' out 00C0 ' "$work/tree/build/$trace" 2>/dev/null || fail "no SN76489 writes in the trace of: $command" ;;
    *--help*)
      [[ $(head -1 "$work/out.txt") == 'Usage: zandor <file> <port>' ]] || fail "--help printed: $(head -1 "$work/out.txt")" ;;
  esac
done < <(printf '%s\n' "$table" | grep -o '`[^`]*zandor[^`]*`' | tr -d '`')
((commands >= 3)) || fail "only $commands runnable commands in the table"

((failures == 0)) && echo "the README's first screen works"
exit $((failures != 0))
