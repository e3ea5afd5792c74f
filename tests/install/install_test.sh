#!/bin/sh
# Installs into a fresh home twice, with a user's files in between, and
# checks that the programs are in place and that nothing of the user's
# changed.  Usage: install_test.sh SCRIPT BUILD_DIR
set -u
script=$1
build=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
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

"$script" "$build" "$home" >/dev/null || { echo "FAILED: first install"; exit 1; }
q="$home/.quenfit"
check "converter installed and executable" "[ -x '$q/philips/scanconv' ]"
for dir in execution-scripts profiles basis-sets bin; do
    check "directory $dir" "[ -d '$q/$dir' ]"
done
check "no installing marker made" "[ ! -e '$q/installing' ]"

# What a user has made of it.
mkdir -p "$q/profiles/1/control-defaults" "$q/saved/run1" "$q/temp/w1" "$q/installing"
printf ' i_colorEntry purple\n' > "$q/profiles/1/gui-defaults"
printf ' ppmst= 4.0\n' > "$q/profiles/1/control-defaults/mine"
printf 'basis\n' > "$q/basis-sets/press.basis"
printf 'result\n' > "$q/saved/run1/table"
printf '#!/bin/sh\n' > "$q/philips/my-scanconv"
printf 'old\n' > "$q/philips/scanconv"
before=$(cd "$q" && find . -path ./philips/scanconv -prune -o -type f -print0 \
    | sort -z | xargs -0 md5sum)

"$script" "$build" "$home" >/dev/null || { echo "FAILED: second install"; exit 1; }
after=$(cd "$q" && find . -path ./philips/scanconv -prune -o -type f -print0 \
    | sort -z | xargs -0 md5sum)
check "user files unchanged" "[ \"\$before\" = \"\$after\" ]"
check "installing marker left alone" "[ -d '$q/installing' ]"
check "converter replaced" "cmp -s '$build/bin/scanconv' '$q/philips/scanconv'"
check "no temporary copies left" "[ -z \"\$(find '$q' -name '*.new.*')\" ]"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
