#!/usr/bin/env bash
# Whole runs of zlatok on large files beside cp of the same files, driven
# through standard input the way a user types at the menus.
#
# Prints for every comparison the median time of zlatok and of what it is
# measured against, and the ratio (targets: binary files 1.25 x cp, text
# files 1.6 x cp, encryption with automatic deletion 1.25 x dd conv=fsync);
# then the peak memory of each zlatok run (target 8 MiB). Text with LF line
# ends is stored as it is, and is held to the binary target.
#
# The two commands of a comparison are timed in alternating rounds, and the
# ratio is the median of the rounds' ratios: on a shared machine the speed of
# the disk cache drifts within seconds, and only commands timed close together
# compare fairly.
#
# Environment:
#   ZLATOK     the program (default: build/zlatok of this checkout)
#   SIZE_MIB   size of the test files in MiB (default 512)
#   ROUNDS     rounds per comparison (default 5)
#   RUNS       timed runs of each command per round (default 3)
#   BENCH_DIR  where the scratch folder goes (default $TMPDIR or /tmp); it must
#              be on the disk being measured, not on a RAM disk
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
zlatok=$(realpath "${ZLATOK:-$root/build/zlatok}")
size_mib=${SIZE_MIB:-512}
rounds=${ROUNDS:-5}
runs=${RUNS:-3}
[ -x "$zlatok" ] || { echo "no program at $zlatok (build it first, or set ZLATOK)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 1; }

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/zlatok-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

key_length=4096
head -c "$key_length" /dev/urandom >k.sif
settings() { printf 'skin=1\nvelikost=%s\nsifra=k.sif\nmazani=%s\n' "$key_length" "$1" >zlatok.ini; }
settings vypnuto

if command -v hyperfine >/dev/null; then timer=hyperfine; else timer="bash clock"; fi
echo "files of $size_mib MiB in $work; $rounds rounds of $runs runs per command, timed by $timer"
head -c "${size_mib}M" /dev/urandom >big.bin
# Printable lines with CR LF ends: classified as text, and every line end is
# folded on the way in and expanded on the way out.
(set +o pipefail
  yes 'Prilis zlutoucky kun upel dabelske ody; 0123456789 abcdefghij klmnopq' |
    sed 's/$/\r/' | head -c "${size_mib}M" >big.txt)
# The same lines with LF ends, as nearly every text file on Linux has them:
# classified as text, but stored as they are, since text mode would give them
# back with CR LF. Found at the first line, so as fast as a binary file.
(set +o pipefail
  yes 'Prilis zlutoucky kun upel dabelske ody; 0123456789 abcdefghij klmnopq' |
    head -c "${size_mib}M" >big.lf)

# What the user types at the menus, one file per run. The encrypted files to
# decrypt are reached through links whose decrypted names do not exist, so
# decryption writes a new file, as cp does.
printf '1\nbig.bin\n6\n' >enc.bin.in
printf '2\ndec.bin.zaf\n6\n' >dec.bin.in
printf '1\nbig.txt\n6\n' >enc.txt.in
printf '2\ndec.txt.zaf\n6\n' >dec.txt.in
printf '1\nbig.lf\n6\n' >enc.lf.in
printf '2\ndec.lf.zaf\n6\n' >dec.lf.in
printf '1\nvictim.bin\n6\n' >victim.in
"$zlatok" <enc.bin.in >/dev/null
"$zlatok" <enc.txt.in >/dev/null
"$zlatok" <enc.lf.in >/dev/null
ln big.bin.zaf dec.bin.zaf
ln big.txt.zaf dec.txt.zaf
ln big.lf.zaf dec.lf.zaf

# Every source is put in the page cache the way reading a file puts it there
# (how a file was written decides how the kernel caches it, and that alone can
# change the time of cp by a third): out of the cache, then read once.
sync
for f in big.bin big.txt big.lf dec.bin.zaf dec.txt.zaf dec.lf.zaf; do dd if="$f" iflag=nocache count=0 status=none; done
cat big.bin big.txt big.lf dec.bin.zaf dec.txt.zaf dec.lf.zaf >/dev/null

# median FILE: the median of the numbers in FILE, one a line.
median() { sort -g "$1" | awk '{ t[NR] = $1 } END { print NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'; }

# time_pair BASE_PREPARE BASE_CMD PREPARE CMD: one round; appends the median
# seconds of each command to base.t and cmd.t. Every run follows its PREPARE
# and a sync, so that no run pays for another's writeback.
time_pair() {
  if [ "$timer" = hyperfine ]; then
    hyperfine --runs "$runs" --warmup 1 --style none --export-csv round.csv \
      --prepare "$1; sync" "$2" --prepare "$3; sync" "$4" >/dev/null 2>&1
    awk -F, 'NR == 2 { print $4 >> "base.t" } NR == 3 { print $4 >> "cmd.t" }' round.csv
  else
    : >b.t
    : >c.t
    local r start
    for ((r = 0; r < runs; r++)); do
      bash -c "$1; sync"
      start=$EPOCHREALTIME
      bash -c "$2" >/dev/null 2>&1
      awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }' >>b.t
      bash -c "$3; sync"
      start=$EPOCHREALTIME
      bash -c "$4" >/dev/null 2>&1
      awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }' >>c.t
    done
    median b.t >>base.t
    median c.t >>cmd.t
  fi
}

# compare LABEL TARGET BASE_NAME BASE_PREPARE BASE_CMD PREPARE CMD
compare() {
  local label=$1 target=$2 base_name=$3
  : >base.t
  : >cmd.t
  local r
  for ((r = 0; r < rounds; r++)); do time_pair "$4" "$5" "$6" "$7"; done
  paste base.t cmd.t | awk '{ print $2 / $1 }' >ratio.t
  printf '  %-36s %-14s %6.3f s   zlatok %6.3f s   ratio %5.2f  (target %s)\n' "$label" "$base_name" \
    "$(median base.t)" "$(median cmd.t)" "$(median ratio.t)" "$target"
}

z="'$zlatok'"
echo "times (medians) and ratios:"
compare "encrypt binary" 1.25 "cp" "rm -f copy.bin" "cp big.bin copy.bin" "rm -f big.bin.zaf" "$z <enc.bin.in"
compare "decrypt binary" 1.25 "cp" "rm -f copy.bin" "cp big.bin copy.bin" "rm -f dec.bin" "$z <dec.bin.in"
compare "encrypt text" 1.6 "cp" "rm -f copy.txt" "cp big.txt copy.txt" "rm -f big.txt.zaf" "$z <enc.txt.in"
compare "decrypt text" 1.6 "cp" "rm -f copy.txt" "cp big.txt copy.txt" "rm -f dec.txt" "$z <dec.txt.in"
compare "encrypt LF text" 1.25 "cp" "rm -f copy.lf" "cp big.lf copy.lf" "rm -f big.lf.zaf" "$z <enc.lf.in"
compare "decrypt LF text" 1.25 "cp" "rm -f copy.lf" "cp big.lf copy.lf" "rm -f dec.lf" "$z <dec.lf.in"
# With automatic deletion the source goes once the output is on disk; a link
# to the big file stands in as a source that may go.
settings zapnuto
compare "encrypt binary, deletion on" 1.25 "dd conv=fsync" "rm -f copy.bin" \
  "dd if=big.bin of=copy.bin bs=1M conv=fsync status=none" \
  "rm -f victim.bin.zaf; ln -f big.bin victim.bin" "$z <victim.in"
settings vypnuto

# peak NAME PREPARE INPUT: maximum resident set size of one zlatok run fed
# the file INPUT, in KiB; the program runs under time itself, with no shell
# around it.
declare -A rss
peak() {
  bash -c "$2"
  /usr/bin/time -o rss.txt -f %M "$zlatok" <"$3" >/dev/null 2>&1
  rss[$1]=$(tail -1 rss.txt)
}
rm -f copy.bin
/usr/bin/time -o rss.txt -f %M cp big.bin copy.bin
rss[cp]=$(tail -1 rss.txt)
peak "encrypt binary" "rm -f big.bin.zaf" enc.bin.in
peak "decrypt binary" "rm -f dec.bin" dec.bin.in
peak "encrypt text" "rm -f big.txt.zaf" enc.txt.in
peak "decrypt text" "rm -f dec.txt" dec.txt.in
peak "encrypt LF text" "rm -f big.lf.zaf" enc.lf.in
peak "decrypt LF text" "rm -f dec.lf" dec.lf.in
echo "peak memory (maximum resident set size; target for zlatok 8192 KiB):"
for name in "cp" "encrypt binary" "decrypt binary" "encrypt text" "decrypt text" "encrypt LF text" \
  "decrypt LF text"; do
  printf '  %-36s %8s KiB\n' "$name" "${rss[$name]}"
done

# The results must be the files themselves, not only fast.
cmp -s dec.bin big.bin || { echo "decrypted binary file differs from its source" >&2; exit 1; }
cmp -s dec.txt big.txt || { echo "decrypted text file differs from its source" >&2; exit 1; }
cmp -s dec.lf big.lf || { echo "decrypted LF text file differs from its source" >&2; exit 1; }
[ "$(head -c 3 big.lf.zaf)" = bin ] || { echo "the LF text file was not stored as it is" >&2; exit 1; }
echo "decrypted files equal their sources"
