#!/bin/bash
# The dpa tool's exchange through the debug FIFO of a host root:
#   dpafifo.sh ROOT COMMAND [GAP]
# creates the output file, sends "redirect set", the command and
# "redirect reset" (GAP seconds apart, 1 by default), prints the file up to
# and including "#byeBye#" (20 empty waits at most) and deletes it.
root=$1
cmd=$2
gap=${3:-1}
fifo=$root/tmp/dpafifo
out=/var/log/dpaout.$$
# Nothing is written until the daemon has made its FIFO (20 gaps at most):
# a write before would make a plain file at its path, which can take the
# place of the FIFO the daemon is making at that moment.
for _ in $(seq 20); do
    [ -p "$fifo" ] && break
    sleep "$gap"
done
[ -p "$fifo" ] || exit 0
mkdir -p "$root/var/log"
: > "$root$out"
chmod 0700 "$root$out"
printf 'redirect set %s\0' "$out" > "$fifo"
sleep "$gap"
printf '%s\n' "$cmd" > "$fifo"
sleep "$gap"
printf 'redirect reset \0' > "$fifo"
for _ in $(seq 20); do
    grep -q '#byeBye#' "$root$out" && break
    sleep "$gap"
done
cat "$root$out"
rm -f "$root$out"
