#!/bin/sh
# Runs a test program with a process table of its own (a new PID namespace with its own /proc), so
# that what it finds by looking at every process of the machine — a Quick Ask looks for running
# coding agents — is what the test itself started, not the stand-ins of tests running beside it.
# A shell stands between the namespace's first process and the program, so the program is not
# that first process (which the kernel treats apart for signals) and orphans have a parent.
# Where a namespace cannot be made here (no privilege), the program runs as it is.
#   private_process_table.sh PROGRAM [ARGUMENTS...]
if /usr/bin/unshare --pid --fork --mount-proc --kill-child /bin/true 2>/dev/null; then
  exec /usr/bin/unshare --pid --fork --mount-proc --kill-child /bin/sh -c '"$@"' private-process-table "$@"
fi
exec "$@"
