#!/bin/sh
# Installs into a fresh home several times, with a user's files in between,
# and checks that the programs are in place, that nothing of the user's
# changed, and when the installing marker is made.
# Usage: install_test.sh SCRIPT BUILD_DIR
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
check "first install makes the installing marker" "[ -d '$q/installing' ]"

rmdir "$q/installing"
"$script" "$build" "$home" >/dev/null || { echo "FAILED: repeated install"; exit 1; }
check "an install that changes nothing makes no marker" "[ ! -e '$q/installing' ]"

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

rmdir "$q/installing"
printf 'old\n' > "$q/philips/scanconv"
"$script" "$build" "$home" >/dev/null || { echo "FAILED: update"; exit 1; }
check "an update of a program makes the marker" "[ -d '$q/installing' ]"

# User data: installed when missing, updated while untouched, never
# overwritten once the user changed it.
fake=$(mktemp -d)
trap 'rm -rf "$home" "$fake"' EXIT
mkdir -p "$fake/build" "$fake/manifests"
printf 'userdata a.basis basis-sets/a.basis\nuserdata b.basis basis-sets/b.basis\n' \
    > "$fake/manifests/data.list"
printf 'a1\n' > "$fake/build/a.basis"
printf 'b1\n' > "$fake/build/b.basis"
INSTALL_MANIFESTS="$fake/manifests" "$script" "$fake/build" "$home" >/dev/null \
    || { echo "FAILED: user data install"; exit 1; }
check "user data installed" "[ \"\$(cat '$q/basis-sets/a.basis')\" = a1 ]"
printf 'mine\n' > "$q/basis-sets/b.basis"
printf 'a2\n' > "$fake/build/a.basis"
printf 'b2\n' > "$fake/build/b.basis"
rmdir "$q/installing"
INSTALL_MANIFESTS="$fake/manifests" "$script" "$fake/build" "$home" >/dev/null \
    || { echo "FAILED: user data update"; exit 1; }
check "untouched user data updated" "[ \"\$(cat '$q/basis-sets/a.basis')\" = a2 ]"
check "changed user data kept" "[ \"\$(cat '$q/basis-sets/b.basis')\" = mine ]"
check "updated data makes the marker" "[ -d '$q/installing' ]"

# The execution script is the user's to adapt: a changed one is kept (and
# the install says where the new one is), an unchanged one is updated.
printf '#!/bin/sh\n# mine\n' > "$q/execution-scripts/standard"
out=$("$script" "$build" "$home") || { echo "FAILED: install over a changed script"; exit 1; }
check "changed execution script kept" \
    "[ \"\$(cat '$q/execution-scripts/standard')\" = \"\$(printf '#!/bin/sh\\n# mine')\" ]"
check "the install tells where the new one is" \
    "printf '%s' \"\$out\" | grep -q 'kept .*execution-scripts/standard, which you changed'"

# A script installed before checksums were recorded: a version that an
# earlier install wrote (install/earlier-versions) is updated, any other
# is the user's.  The fake tree has a script of its own.
mkdir -p "$fake/src/install" "$fake/src/scripts" "$fake/scripts"
cp "$script" "$fake/src/install/install-user.sh"
printf 'v1\n' > "$fake/old"
printf '%s execution-scripts/run\n' "$(md5sum < "$fake/old" | cut -d' ' -f1)" \
    > "$fake/src/install/earlier-versions"
printf 'v2\n' > "$fake/src/scripts/run"
printf 'userscript scripts/run execution-scripts/run\nuserscript scripts/run execution-scripts/own\n' \
    > "$fake/scripts/s.list"
cp "$fake/old" "$q/execution-scripts/run"
printf 'v1 changed\n' > "$q/execution-scripts/own"
INSTALL_MANIFESTS="$fake/scripts" "$fake/src/install/install-user.sh" \
    "$fake/build" "$home" >/dev/null || { echo "FAILED: script install"; exit 1; }
check "an earlier version is updated, executable" \
    "[ \"\$(cat '$q/execution-scripts/run')\" = v2 ] && [ -x '$q/execution-scripts/run' ]"
check "an unknown version is kept" "[ \"\$(cat '$q/execution-scripts/own')\" = 'v1 changed' ]"

# An install that stops part-way (here at a missing file) has made the
# installing marker before it replaced anything.
rm -rf "$q/installing"
printf 'new\n' > "$fake/build/first"
printf 'program first bin/first\nprogram missing bin/missing\n' > "$fake/scripts/s.list"
INSTALL_MANIFESTS="$fake/scripts" "$script" "$fake/build" "$home" >/dev/null 2>&1
status=$?
check "an interrupted install fails" "[ $status -ne 0 ]"
check "and leaves the marker" "[ -d '$q/installing' ] && [ -f '$q/bin/first' ]"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
