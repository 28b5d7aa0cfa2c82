#!/usr/bin/env bash
# scripts/demo-options: COM1 points at the device and is the chosen port,
# whatever the options file held; everything else the user set stays.
set -euo pipefail
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

# check NAME INPUT EXPECTED (INPUT "-" for no file)
check() {
    local name=$1 input=$2 expected=$3 cfg="$dir/$1.cfg"
    [ "$input" = "-" ] || printf '%b' "$input" > "$cfg"
    "$tool" "$cfg" /dev/pts/99
    if [ "$(cat "$cfg")" != "$(printf '%b' "$expected")" ]; then
        echo "FAILED: $name"; echo "--- got:"; cat "$cfg"; echo "--- expected:"; printf '%b\n' "$expected"
        failures=$((failures + 1))
    fi
}

check saved_com3 \
    'version = 1.08\n\n[general]\nsystem_of_measurements = 1\n\n[comm]\ncomport_number = 2\ncom1_device = /dev/ttyUSB7\n' \
    'version = 1.08\n\n[general]\nsystem_of_measurements = 1\n\n[comm]\ncomport_number = 0\ncom1_device = /dev/pts/99\n'
check no_device_key \
    'version = 1.08\n\n[comm]\ncomport_number = 5\nbaud_rate = 38400\n' \
    'version = 1.08\n\n[comm]\ncom1_device = /dev/pts/99\ncomport_number = 0\nbaud_rate = 38400\n'
check no_comm_section \
    'version = 1.08\n\n[general]\nsystem_of_measurements = 0\n' \
    'version = 1.08\n\n[general]\nsystem_of_measurements = 0\n\n[comm]\ncomport_number = 0\ncom1_device = /dev/pts/99\n'
check no_file - \
    'version = 1.08\n\n[general]\nsystem_of_measurements = 0\ndisplay_mode = 1\n\n[comm]\ncomport_number = 0\ncom1_device = /dev/pts/99\n'

exit $((failures > 0))
