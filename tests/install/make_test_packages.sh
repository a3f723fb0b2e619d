#!/bin/sh
# make_test_packages.sh DIR VERSION OLD_VERSION X64_TREE X86_TREE
#
# The packages the installer tests install, each in a folder of DIR named for its role:
#   current/  this version, from the two build trees, as scripts/package makes it;
#   old/      the build stamped OLD_VERSION (the trees' stamped-OLD_VERSION folders);
#   broken/   this version, except that its x86 "module" is the recorder, which has no
#             DllGetClassObject, so the setup's check of the staged modules refuses it;
#   unregistrable/  this version, except that its x86 module (the trees' unregistrable/
#             Velmiro.ax) passes the check and fails its registration, after the 64-bit one
#             succeeded and the installed files were replaced.
set -eu
dir=$1 version=$2 old=$3 x64=$4 x86=$5
root=$(cd "$(dirname "$0")/../.." && pwd)
make_package=$root/scripts/lib/make-package
rm -rf "$dir"
mkdir -p "$dir/broken-x86" "$dir/unregistrable-x86"

"$make_package" "$dir/current" "$version" "$x64" "$x86"
"$make_package" "$dir/old" "$old" "$x64/stamped-$old" "$x86/stamped-$old"

cp "$x86/velmiro-settings.exe" "$x86/velmiro-record.exe" "$dir/broken-x86/"
cp "$x86/velmiro-record.exe" "$dir/broken-x86/Velmiro.ax"
"$make_package" "$dir/broken" "$version" "$x64" "$dir/broken-x86"

cp "$x86/velmiro-settings.exe" "$x86/velmiro-record.exe" "$x86/unregistrable/Velmiro.ax" \
    "$dir/unregistrable-x86/"
"$make_package" "$dir/unregistrable" "$version" "$x64" "$dir/unregistrable-x86"
