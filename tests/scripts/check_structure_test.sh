#!/usr/bin/env bash
# scripts/check-structure on small trees: a sound one passes; an upward
# include, a loop between screens and a long file each fail it.
set -uo pipefail
check=$1
failures=0

# tree NAME: a sound little tree in a fresh folder; prints its path.
tree() {
    local dir
    dir=$(mktemp -d)
    mkdir -p "$dir"/{link,shell,settings,live_data,trouble_codes,app}
    echo '#pragma once' > "$dir/link/port.h"
    printf '#include "link/port.h"\n' > "$dir/shell/widgets.cpp"
    printf '#include "shell/widgets.h"\n#include "link/port.h"\n' > "$dir/settings/options.cpp"
    printf '#include "settings/options.h"\n' > "$dir/live_data/screen.cpp"
    printf '#include "live_data/screen.h"\n' > "$dir/trouble_codes/screen.cpp"
    printf '#include "live_data/screen.h"\n#include "trouble_codes/screen.h"\n' > "$dir/app/menu.cpp"
    echo "$dir"
}

# expect NAME STATUS OUTPUT_PATTERN DIR [OPTIONS...]
expect() {
    local name=$1 status=$2 pattern=$3 dir=$4
    shift 4
    local out rc
    out=$(python3 "$check" --root "$dir" "$@")
    rc=$?
    if [ "$rc" != "$status" ] || ! grep -q -- "$pattern" <<< "$out"; then
        echo "FAILED: $name (status $rc)"; echo "$out"
        failures=$((failures + 1))
    fi
    rm -rf "$dir"
}

d=$(tree); expect sound 0 "upward: 0; folders in loops: 0" "$d"
d=$(tree); printf '#include "settings/options.h"\n' >> "$d/shell/widgets.cpp"
expect upward 1 "PROBLEM: shell/widgets.cpp includes settings/options.h" "$d"
d=$(tree); printf '#include "app/menu.h"\n' >> "$d/live_data/screen.cpp"
expect upward_allowed 0 "known exception: live_data/screen.cpp includes app/menu.h" "$d" \
    --allow-include live_data/screen.cpp:app/menu.h
d=$(tree); printf '#include "trouble_codes/screen.h"\n' >> "$d/live_data/screen.cpp"
expect loop 1 "PROBLEM: live_data/ is part of an include loop" "$d"
d=$(tree); seq 801 | sed 's/^/\/\/ /' >> "$d/trouble_codes/screen.cpp"
expect long 1 "PROBLEM: trouble_codes/screen.cpp has 802 lines" "$d"
d=$(tree); seq 801 | sed 's/^/\/\/ /' > "$d/live_data/table.cpp"
expect data_table 0 "data table: live_data/table.cpp has 801 lines" "$d" --data-table live_data/table.cpp

exit $((failures > 0))
