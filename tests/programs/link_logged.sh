#!/bin/sh
# Runs a link and keeps what it printed on standard error in a log file, so a
# test can look at the messages of a link that happens at build time.
log=$1
shift
"$@" 2>"$log"
status=$?
cat "$log" >&2
exit $status
