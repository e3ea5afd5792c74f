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
source=$(cd "$(dirname "$0")/.." && pwd)
home=${2:-${HOME:?HOME is not set}}
top="$home/.quenfit"

# install_file SOURCE TARGET MODE --
#     Copies a file into place with the given mode, replacing an older copy
#     in one rename.
install_file() {
    mkdir -p "$(dirname "$2")"
    cp "$1" "$2.new.$$"
    chmod "$3" "$2.new.$$"
    mv -f "$2.new.$$" "$2"
}

# The directories the front end expects; existing ones are left as they are.
for dir in execution-scripts profiles basis-sets bin philips; do
    mkdir -p "$top/$dir"
done

# Everything the components install, as their manifests list it
# (install/manifest.d/README).
for manifest in "$source"/install/manifest.d/*.list; do
    [ -e "$manifest" ] || continue
    while read -r kind from to rest; do
        case "$kind" in
            ''|'#'*) continue ;;
        esac
        if [ -z "$to" ] || [ -n "$rest" ]; then
            echo "$manifest: bad line: $kind $from $to $rest" >&2
            exit 1
        fi
        case "$kind" in
            program)    install_file "$build/$from" "$top/$to" 755 ;;
            script)     install_file "$source/$from" "$top/$to" 755 ;;
            data)       install_file "$build/$from" "$top/$to" 644 ;;
            sourcedata) install_file "$source/$from" "$top/$to" 644 ;;
            userdata)
                if [ ! -e "$top/$to" ] && [ ! -L "$top/$to" ]; then
                    install_file "$build/$from" "$top/$to" 644
                fi ;;
            *)
                echo "$manifest: unknown kind: $kind" >&2
                exit 1 ;;
        esac
    done < "$manifest"
done

echo "Installed into $top"
