#!/bin/sh
# Builds both programs, installs them into a prefix of the user's own and starts one of them:
# `scripts/run.sh` the manager, `scripts/run.sh client` the client. The programs keep their
# files next to their installed executables, outside the checkout, so that a rebuild, a
# clean checkout or a fresh clone never touches the keeper's catalogue.
# LOVARD_PREFIX chooses the prefix (default ~/.local/opt/lovard).
set -eu
cd "$(dirname "$0")/.."
checkout=$(pwd -P)

case "${1:-manager}" in
    manager) program=lovard-manager ;;
    client) program=lovard-client ;;
    *) echo "usage: $0 [manager|client]" >&2; exit 2 ;;
esac

# Without a display Qt gives up only after the whole build, with a message of its own.
# A local X display and a Wayland compositor are sockets; a remote X display (host:N) is
# left for Qt to reach.
x_display_missing() {
    case "$DISPLAY" in
        :*)
            number=${DISPLAY#:}
            [ ! -S "/tmp/.X11-unix/X${number%%.*}" ]
            ;;
        *) false ;;
    esac
}
wayland_socket() {
    case "$WAYLAND_DISPLAY" in
        /*) echo "$WAYLAND_DISPLAY" ;;
        *) echo "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$WAYLAND_DISPLAY" ;;
    esac
}
missing=""
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    missing="there is no display: neither DISPLAY nor WAYLAND_DISPLAY is set"
elif [ -n "${WAYLAND_DISPLAY:-}" ] && [ -S "$(wayland_socket)" ]; then
    missing=""
elif [ -n "${DISPLAY:-}" ] && ! x_display_missing; then
    missing=""
elif [ -n "${DISPLAY:-}" ]; then
    missing="no X server runs on display $DISPLAY"
else
    missing="no Wayland compositor listens at $(wayland_socket)"
fi
if [ -n "$missing" ]; then
    echo "run.sh: $missing, so $program cannot open its window." >&2
    echo "Start it in a desktop session, or without a screen under a virtual X server:" >&2
    echo "    xvfb-run -a scripts/run.sh${1:+ $1}    (xvfb-run is in Debian's xvfb package)" >&2
    exit 1
fi

prefix=${LOVARD_PREFIX:-$HOME/.local/opt/lovard}
created=""
[ -d "$prefix" ] || created=yes
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd -P)
case "$prefix/" in
    "$checkout"/*)
        [ -z "$created" ] || rmdir "$prefix"
        echo "run.sh: $prefix is inside the checkout, where a clean checkout would delete" \
            "the catalogue; choose another LOVARD_PREFIX." >&2
        exit 2
        ;;
esac

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOVARD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --build build
cmake --install build >/dev/null

# Earlier versions of this script ran the programs in the build tree, where their files
# stayed: carry them over once, leaving the originals where they are.
for file in manager/itembase.ini client/cfg.ini; do
    new="$prefix/lovard-$file"
    if [ -f "build/$file" ] && [ ! -e "$new" ]; then
        cp -p "build/$file" "$new"
        echo "Copied build/$file to $new"
    fi
done

folder="$prefix/$program"
if [ "$program" = lovard-manager ]; then
    echo "The catalogue: $folder/itembase.ini (back it up by copying this file)"
else
    echo "The catalogue's address: $folder/cfg.ini; the downloaded copy: $folder/itembase.ini"
fi
exec "$folder/$program"
