#!/bin/sh
# install-user.sh --
#     Lays out the per-user directory ~/.quenfit from a build: the programs
#     that quengui starts, each in the place where it looks for it.  Safe to
#     repeat: programs are replaced (each atomically, so that a conversion
#     running meanwhile never sees half a program), while everything that
#     belongs to the user - profiles with their settings and control
#     defaults, basis sets, saved results, work directories, a user's own
#     my-scanconv converters and the installing marker - is never touched.
#
# Usage: install-user.sh BUILD_DIR [HOME_DIR]
#     HOME_DIR defaults to $HOME.

set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 BUILD_DIR [HOME_DIR]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
home=${2:-${HOME:?HOME is not set}}
top="$home/.quenfit"

# install_program SOURCE TARGET --
#     Copies a program into place with mode 755, replacing an older copy.
install_program() {
    mkdir -p "$(dirname "$2")"
    cp "$1" "$2.new.$$"
    chmod 755 "$2.new.$$"
    mv -f "$2.new.$$" "$2"
}

# The directories the front end expects; existing ones are left as they are.
for dir in execution-scripts profiles basis-sets bin philips; do
    mkdir -p "$top/$dir"
done

# The Philips DICOM converter.
install_program "$build/bin/scanconv" "$top/philips/scanconv"

echo "Installed into $top"
