#!/bin/sh
# Installs the build into a temporary prefix, as a user would, and checks what the desktop
# and the user find there; then packs the portable archive and checks that it holds the same.
# Arguments: the build folder, cmake, cpack, the build's install prefix.
set -u
build=$1
cmake=$2
cpack=$3
configured=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# A blank in the prefix, as in many home folders, must survive into the desktop entries.
prefix="$work/opt/lovard home"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || {
    cat "$work/install.log" >&2
    exit 1
}

for program in lovard-manager lovard-client; do
    [ -x "$prefix/$program/$program" ] || fail "$program is not in a folder of its own"
    entry="$prefix/share/applications/$program.desktop"
    grep -qxF "Exec=\"$prefix/$program/$program\"" "$entry" ||
        fail "$entry does not start the installed $program: $(grep '^Exec=' "$entry")"
    grep -qxF "Icon=$program" "$entry" || fail "$entry names another icon"
    grep -qxF "StartupWMClass=$program" "$entry" || fail "$entry names another window class"
    [ -f "$prefix/share/icons/hicolor/scalable/apps/$program.svg" ] || fail "no SVG icon of $program"
    for size in 16 32 48 256; do
        [ -f "$prefix/share/icons/hicolor/${size}x${size}/apps/$program.png" ] ||
            fail "no ${size}px icon of $program"
    done
    [ -f "$prefix/share/metainfo/$program.metainfo.xml" ] || fail "no metainfo of $program"
done
for doc in README.md LICENSE; do
    [ -f "$prefix/share/doc/lovard/$doc" ] || fail "$doc is not installed"
done

desktop-file-validate "$prefix"/share/applications/*.desktop || fail "desktop entries are invalid"
# The programs are known by one plain name everywhere (executable, entry, icon, window
# class), not by a reversed domain name.
appstreamcli validate --no-net --override=cid-desktopapp-is-not-rdns=info \
    "$prefix"/share/metainfo/*.metainfo.xml >"$work/appstream.log" || {
    cat "$work/appstream.log" >&2
    fail "metainfo is invalid"
}

# Installing again, as every scripts/run.sh does, leaves the files the programs keep.
printf '[global]\nqnt=0\n' >"$prefix/lovard-manager/itembase.ini"
printf '[save]\nurl=http://127.0.0.1/itembase.ini\n' >"$prefix/lovard-client/cfg.ini"
cp "$prefix/lovard-manager/itembase.ini" "$prefix/lovard-client/cfg.ini" "$work/"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || fail "installing again failed"
cmp -s "$prefix/lovard-manager/itembase.ini" "$work/itembase.ini" ||
    fail "installing again changed the keeper's catalogue"
cmp -s "$prefix/lovard-client/cfg.ini" "$work/cfg.ini" ||
    fail "installing again changed the client's settings"

(cd "$build" && "$cpack" -G TGZ -B "$work/pack" >"$work/pack.log") || {
    cat "$work/pack.log" >&2
    exit 1
}
mkdir "$work/unpacked"
tar -xzf "$work"/pack/*.tar.gz -C "$work/unpacked"
archived="$work/unpacked$configured"
for program in lovard-manager lovard-client; do
    [ -x "$archived/$program/$program" ] || fail "the archive lacks $program in its folder"
    grep -qxF "Exec=\"$configured/$program/$program\"" \
        "$archived/share/applications/$program.desktop" ||
        fail "the archive's entry of $program does not name $configured/$program/$program"
    [ -f "$archived/share/icons/hicolor/scalable/apps/$program.svg" ] ||
        fail "the archive lacks the icon of $program"
    [ -f "$archived/share/metainfo/$program.metainfo.xml" ] ||
        fail "the archive lacks the metainfo of $program"
done
[ -z "$(find "$work/unpacked" -name itembase.ini -o -name cfg.ini)" ] ||
    fail "the archive holds a catalogue or settings file"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "install layout: all checks passed"
