#!/bin/sh
# install-user.sh --
#     Lays out the per-user directory ~/.quenfit from a build: the programs
#     that quengui starts, each in the place where it looks for it, and the
#     data they need, as the manifests in install/manifest.d list them.
#     Safe to repeat: programs and data are replaced (each atomically, so
#     that a conversion running meanwhile never sees half a program), while
#     everything that belongs to the user - profiles with their settings and
#     control defaults, basis sets of the user's own or changed by the user,
#     saved results, work directories, a user's own my-scanconv converters -
#     is never touched.
#
#     The installing marker ~/.quenfit/installing is made before this run
#     replaces or adds its first file, so that the next start of quengui
#     checks the installation, also when the run stops part-way; an
#     install that changes nothing leaves it as it is.  Manual pages and
#     the desktop entry go below the home directory (~/.local/share),
#     outside ~/.quenfit, and do not count for the marker; the per-user
#     configuration of man (~/.manpath) gains the manual pages' directory,
#     so that "man quengui" finds them at once.
#
# Usage: install-user.sh BUILD_DIR [HOME_DIR]
#     HOME_DIR defaults to $HOME.  INSTALL_MANIFESTS may name another
#     directory of manifests (for tests).

set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 BUILD_DIR [HOME_DIR]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
manifests=${INSTALL_MANIFESTS:-$source/install/manifest.d}
home=${2:-${HOME:?HOME is not set}}
top="$home/.quenfit"
# Checksums of the user data as installed, to tell a file the user changed
# from one that only an older install wrote; for files installed before
# their sums were recorded, the sums of every version shipped earlier.
sums="$top/.installed-userdata"
earlier="$source/install/earlier-versions"
changed=0

# mark_installing --
#     Makes the installing marker, once, before the first file of the
#     installation is replaced: an install that stops part-way still has
#     the next start check what it left.
mark_installing() {
    if [ "$changed" = 0 ]; then
        mkdir -p "$top/installing"
        changed=1
    fi
}

# install_file SOURCE TARGET MODE [MARKS] --
#     Copies a file into place with the given mode, replacing an older copy
#     in one rename; an identical copy is left as it is.  MARKS 0: the file
#     does not count for the installing marker.
install_file() {
    if [ ! -L "$2" ] && [ -f "$2" ] && cmp -s "$1" "$2"; then
        chmod "$3" "$2"
        return
    fi
    mkdir -p "$(dirname "$2")"
    cp "$1" "$2.new.$$"
    chmod "$3" "$2.new.$$"
    if [ "${4:-1}" = 1 ]; then
        mark_installing
    fi
    mv -f "$2.new.$$" "$2"
}

# recorded_sum TARGET --
#     The checksum recorded when TARGET (relative to ~/.quenfit) was last
#     installed, or nothing.
recorded_sum() {
    [ -f "$sums" ] || return 0
    awk -v name="$1" '$2 == name { sum = $1 } END { if (sum != "") print sum }' "$sums"
}

# record_sum TARGET --
#     Records the checksum of the installed TARGET.
record_sum() {
    sum=$(md5sum < "$top/$1" | cut -d' ' -f1)
    if [ -f "$sums" ]; then
        awk -v name="$1" '$2 != name' "$sums" > "$sums.new.$$"
    else
        : > "$sums.new.$$"
    fi
    echo "$sum $1" >> "$sums.new.$$"
    mv -f "$sums.new.$$" "$sums"
}

# earlier_version TARGET SUM --
#     Whether SUM is the checksum of a version of TARGET (relative to
#     ~/.quenfit) that an earlier install wrote before sums were recorded.
earlier_version() {
    [ -f "$earlier" ] &&
        awk -v name="$1" -v sum="$2" '$1 == sum && $2 == name { found = 1 }
            END { exit !found }' "$earlier"
}

# install_userdata SOURCE TARGET [MODE] --
#     Installs a file that the user may change or replace: when it is
#     missing, or when it is still exactly what an earlier install wrote.
#     A file the user changed is kept, and the user is told where the new
#     version is.
install_userdata() {
    target="$top/$2"
    if [ -e "$target" ] || [ -L "$target" ]; then
        if [ -L "$target" ] || [ ! -f "$target" ]; then
            return 0
        fi
        current=$(md5sum < "$target" | cut -d' ' -f1)
        if [ "$current" != "$(recorded_sum "$2")" ] &&
                ! earlier_version "$2" "$current"; then
            if ! cmp -s "$1" "$target"; then
                echo "$0: kept $target, which you changed; the new version is $1"
            fi
            return 0
        fi
    fi
    install_file "$1" "$target" "${3:-644}"
    record_sum "$2"
}

# install_home_file SOURCE TARGET --
#     Installs a file for the user's desktop below the home directory (a
#     manual page, a desktop entry), replaced when it differs.  Such files
#     never make the installing marker: the self-check is about what
#     quengui runs, not about the desktop.
install_home_file() {
    install_file "$1" "$2" 644 0
}

# man_path DIRECTORY --
#     Makes man search DIRECTORY, the manual pages installed below the home
#     directory: man-db reads the per-user configuration ~/.manpath at every
#     call, so no new login or shell is needed.  A line already there is
#     not repeated; the other lines of the file stay.  That file cannot
#     name a directory whose path holds blanks; the user is then told.
man_path() {
    line="MANDATORY_MANPATH $1"
    case "$1" in
        *[[:space:]]*)
            echo "$0: man cannot be told about $1 (its path holds a blank);" \
                "add it to MANPATH to read the manual pages with man"
            return ;;
    esac
    if [ -f "$home/.manpath" ] && grep -qxF -- "$line" "$home/.manpath"; then
        return
    fi
    echo "$line" >> "$home/.manpath"
}

# desktop_exec PATH --
#     PATH as the program of a desktop entry's Exec key: in double quotes,
#     with the characters that are special there escaped, then written as
#     the value of a string key (backslashes doubled, "%" as "%%").
desktop_exec() {
    printf '"%s"\n' "$(printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g')" \
        | sed -e 's/\\/\\\\/g' -e 's/%/%%/g'
}

# install_desktop SOURCE TARGET --
#     Installs a desktop entry from its template, whose @QUENGUI@ stands for
#     the installed quengui.  A path that holds a line break cannot be
#     written into an entry; the entry is then left out, with a message.
install_desktop() {
    program="$top/bin/quengui"
    case "$program" in
        *'
'*)
            echo "$0: $program holds a line break; no desktop entry is installed" >&2
            return ;;
    esac
    entry="$top/.desktop-entry.$$"
    QUENGUI_EXEC=$(desktop_exec "$program") awk '
        BEGIN { exec = ENVIRON["QUENGUI_EXEC"] }
        {
            out = ""; rest = $0
            while ((at = index(rest, "@QUENGUI@")) > 0) {
                out = out substr(rest, 1, at - 1) exec
                rest = substr(rest, at + 9)
            }
            print out rest
        }' "$1" > "$entry"
    install_home_file "$entry" "$2"
    rm -f "$entry"
}

manpages=0

# The directories the front end expects; existing ones are left as they are.
for dir in execution-scripts profiles basis-sets bin philips; do
    mkdir -p "$top/$dir"
done

# Everything the components install, as their manifests list it
# (install/manifest.d/README).
for manifest in "$manifests"/*.list; do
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
            userdata)   install_userdata "$build/$from" "$to" ;;
            userscript) install_userdata "$source/$from" "$to" 755 ;;
            homedoc)
                install_home_file "$source/$from" "$home/$to"
                case "$to" in
                    .local/share/man/man*/*) manpages=1 ;;
                esac ;;
            desktop)    install_desktop "$source/$from" "$home/$to" ;;
            *)
                echo "$manifest: unknown kind: $kind" >&2
                exit 1 ;;
        esac
    done < "$manifest"
done

if [ "$manpages" = 1 ]; then
    man_path "$home/.local/share/man"
fi

if [ "$changed" = 1 ]; then
    echo "Installed into $top; quengui checks the installation at its next start"
else
    echo "Installed into $top; nothing changed"
fi
