#!/bin/sh
# The files installed for the user's desktop, below the home directory: a
# manual page and a desktop entry whose Exec key names the installed
# quengui, also when the home directory's path holds blanks, quotes, "$"
# and "%".  They never make the installing marker.  With a complete build,
# the real manifests install the self-check, its data, the documents and
# the demo too.
# Usage: home_files_test.sh SCRIPT BUILD_DIR SOURCE_DIR
set -u
script=$1
build=$2
source=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
passes=0
check() {
    if eval "$2"; then
        echo "ok: $1"
        passes=$((passes + 1))
    else
        echo "FAILED: $1"
        failures=$((failures + 1))
    fi
}

# 1. Fake manifests and sources.
home="$tmp/home with blank \$HOME %u \"q\" \`x\` \\e"
mkdir -p "$home" "$tmp/src/doc" "$tmp/manifests" "$tmp/build"
printf '.TH A 1\n.SH NAME\na \\- a\n' > "$tmp/src/doc/a.1"
printf '[Desktop Entry]\nType=Application\nName=Q\nExec=@QUENGUI@\n' > "$tmp/src/doc/q.desktop"
printf 'homedoc doc/a.1 .local/share/man/man1/a.1\ndesktop doc/q.desktop .local/share/applications/q.desktop\n' \
    > "$tmp/manifests/home.list"
# install-user.sh takes sources from the tree it lies in.
mkdir -p "$tmp/src/install"
cp "$script" "$tmp/src/install/install-user.sh"
fake="$tmp/src/install/install-user.sh"

INSTALL_MANIFESTS="$tmp/manifests" "$fake" "$tmp/build" "$home" >/dev/null \
    || { echo "FAILED: install"; exit 1; }
man="$home/.local/share/man/man1/a.1"
entry="$home/.local/share/applications/q.desktop"
check "manual page installed" "cmp -s '$tmp/src/doc/a.1' \"\$man\""
check "manual page readable by all" "[ \"\$(stat -c %a \"\$man\")\" = 644 ]"
expected='Exec="'"$home"'/.quenfit/bin/quengui"'
# The Exec value: the path in double quotes with \ " ` $ escaped, then
# backslashes doubled for the string key, and % doubled.
expected='Exec="'$(printf '%s' "$home/.quenfit/bin/quengui" \
    | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')'"'
check "desktop entry names the installed quengui" \
    "grep -qxF -- \"\$expected\" \"\$entry\""
check "desktop entry keeps its other lines" "grep -qx 'Name=Q' \"\$entry\""
if command -v desktop-file-validate >/dev/null; then
    check "desktop entry is valid" "desktop-file-validate \"\$entry\""
fi
check "desktop files make no installing marker" "[ ! -e \"\$home/.quenfit/installing\" ]"

printf '.TH A 1\n.SH NAME\na \\- changed\n' > "$tmp/src/doc/a.1"
INSTALL_MANIFESTS="$tmp/manifests" "$fake" "$tmp/build" "$home" >/dev/null \
    || { echo "FAILED: second install"; exit 1; }
check "a changed manual page is replaced" "cmp -s '$tmp/src/doc/a.1' \"\$man\""
check "still no installing marker" "[ ! -e \"\$home/.quenfit/installing\" ]"
check "no temporary files left" \
    "[ -z \"\$(find \"\$home\" -name '*.new.*' -o -name '.desktop-entry.*')\" ]"

check "a home with blanks gets no ~/.manpath that man would misread" \
    "[ ! -e \"\$home/.manpath\" ]"

# man finds the installed pages at once, through the per-user ~/.manpath,
# whose lines of the user's own stay; a repeated install adds nothing.
plain="$tmp/plain"
mkdir -p "$plain"
printf 'MANDATORY_MANPATH /opt/mine/man\n' > "$plain/.manpath"
for round in 1 2; do
    INSTALL_MANIFESTS="$tmp/manifests" "$fake" "$tmp/build" "$plain" >/dev/null \
        || { echo "FAILED: install into a plain home"; exit 1; }
done
check "~/.manpath: the user's line and the pages' directory, once" \
    "[ \"\$(cat \"\$plain/.manpath\")\" = \"\$(printf 'MANDATORY_MANPATH /opt/mine/man\\nMANDATORY_MANPATH %s' \"\$plain/.local/share/man\")\" ]"
if command -v man >/dev/null; then
    check "man -w finds the page without a new login" \
        "[ \"\$(HOME=\"\$plain\" PATH=/usr/bin:/bin env -u MANPATH man -w a 2>/dev/null)\" = \"\$plain/.local/share/man/man1/a.1\" ]"
fi

# 2. The real manifests, when the build has the self-check.
if [ -x "$build/bin/selfcheck" ]; then
    real="$tmp/real home"
    mkdir -p "$real"
    "$script" "$build" "$real" >/dev/null || { echo "FAILED: real install"; exit 1; }
    q="$real/.quenfit"
    for file in bin/quengui bin/selfcheck bin/quenfit bin/forgeset bin/quenbatch \
            execution-scripts/standard execution-scripts/slurm; do
        check "$file installed" "[ -x \"\$q/$file\" ]"
    done
    for file in test/raw/NAA_3.RAW test/raw/test.RAW test/control/test.control \
            test/control/forgeset.in test/control/test.known doc/manual.pdf \
            doc/figures.pdf demo/demo_press_te30_3t.dcm demo/demo_csi_press_te30_3t.dcm \
            demo/demo_csi_press_te30_3t.rda demo/demo_csi_press_te30_3t_water.rda \
            demo/demo_csi_press_te30_3t.nii demo/demo_csi_press_te30_3t_water.nii \
            demo/README lib/gui-procs.tcl lib/batch.tcl lib/cluster.tcl; do
        check "$file installed" "[ -s \"\$q/$file\" ]"
    done
    check "sixteen test RAW files" "[ \$(ls \"\$q/test/raw\" | grep -c '\\.RAW\$') = 16 ]"
    for page in quengui scanconv quenfit forgeset selfcheck quenbatch; do
        check "manual page $page" \
            "[ -z \"\$(groff -man -ww -z \"\$real/.local/share/man/man1/$page.1\" 2>&1)\" ]"
    done
    if command -v desktop-file-validate >/dev/null; then
        check "installed desktop entry is valid" \
            "desktop-file-validate \"\$real/.local/share/applications/quengui.desktop\""
    fi
    # Documents and data say nothing of where they were built.
    naming=$(cd "$q" && find doc basis-sets test demo forgeset -type f | while read -r file; do
        case "$file" in
            *.pdf) pdftotext "$file" - 2>/dev/null ;;
            *) cat "$file" ;;
        esac | grep -qF -e "$source" && echo "$file"
    done)
    check "no document or data file names the source or build tree" \
        "[ -z \"\$naming\" ] || { echo \"\$naming\"; false; }"
    # The manual describes the danger button as it is drawn: grey at rest,
    # red only under the mouse pointer.
    check "the manual speaks of no red button" \
        "! pdftotext \"\$q/doc/manual.pdf\" - | tr -s ' \\n' '  ' | grep -qi 'red button'"
    check "the first install makes the marker" "[ -d \"\$q/installing\" ]"
    rmdir "$q/installing"
    "$script" "$build" "$real" >/dev/null || { echo "FAILED: real reinstall"; exit 1; }
    check "a repeated install makes none" "[ ! -e \"\$q/installing\" ]"
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
