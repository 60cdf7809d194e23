#!/bin/sh
# scripts/run.sh without a usable display must say so, pointing to xvfb-run, and stop before
# it installs packages or builds anything. Argument: the source folder.
set -u
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Stand-ins that leave a mark if the script goes on.
mkdir "$work/bin" "$work/ran" "$work/home" "$work/runtime"
for tool in cmake ninja apt-get dpkg-query; do
    printf '#!/bin/sh\ntouch "%s/ran/%s"\n' "$work" "$tool" >"$work/bin/$tool"
    chmod +x "$work/bin/$tool"
done

# Each row: what is set, then the script's argument.
while IFS='|' read -r name display wayland argument; do
    [ -n "$name" ] || continue
    rm -f "$work"/ran/*
    set -- env -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/bin:$PATH" HOME="$work/home" \
        XDG_RUNTIME_DIR="$work/runtime"
    [ -z "$display" ] || set -- "$@" DISPLAY="$display"
    [ -z "$wayland" ] || set -- "$@" WAYLAND_DISPLAY="$wayland"
    "$@" sh "$source/scripts/run.sh" ${argument:+"$argument"} >"$work/out" 2>"$work/err"
    status=$?
    ran=$(ls "$work/ran")
    if [ "$status" -eq 0 ] || ! grep -q "xvfb-run" "$work/err" || [ -n "$ran" ]; then
        echo "FAIL: $name: exit status $status, ran: $ran" >&2
        cat "$work/err" >&2
        failures=$((failures + 1))
    fi
done <<'ROWS'
manager with neither variable set|||
client with neither variable set|||client
X display without a server|:4711||
Wayland display without a compositor||wayland-4711|client
ROWS

[ "$failures" -eq 0 ] || exit 1
echo "run.sh without a display: all checks passed"
