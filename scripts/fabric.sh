#!/usr/bin/env bash
# N simulated hosts under the test supervisor, as the system tests start them
# (tests/support/fabric): a Linux bridge in a namespace of its own, hswsup
# on it in another, and N hosts, each in its namespace with its own host root
# running hswhost with the four modules (its uplink on the bridge) and then
# hswdpa. Builds what it runs into build/, then prints where every host's
# root and logs are and the supervisor's events; Ctrl-C stops the hosts and
# removes everything. Needs root.
#
#   bash scripts/fabric.sh [-n HOSTS] [-s SCENARIO] [-D NAME=VALUE]...
#   bash scripts/fabric.sh --help     every scenario and its variables
#
# SCENARIO: a file of tests/support/supervisor/scenarios without ".scn"
# (default channel: every host's channel up, each one's agents asked). The
# arguments are checked before anything starts.
set -euo pipefail
cd "$(dirname "$0")/.."
HSW_TARGETS=fabric_run HSW_QUIET_BUILD=${HSW_QUIET_BUILD:-1} bash scripts/build >&2
exec "${HSW_BUILD:-build}/tests/fabric_run" "$@"
