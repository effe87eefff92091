#!/bin/sh
# Installs the build into a fresh prefix and splits the sample with the installed program, so
# that quorvel finds its helpers in libexec/quorvel beside bin/.
set -eu
build=$1
sample=$2
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/quorvel libexec/quorvel/qvshell libexec/quorvel/pkzip share/man/man1/quorvel.1.gz; do
  test -e "$prefix/$file" || { echo "not installed: $file"; exit 1; }
done
cp "$sample" "$work/NUMBERS.ZIP"
cd "$work"
env -u COMSPEC PATH=/usr/bin:/bin "$prefix/bin/quorvel" NUMBERS.ZIP 12000 >out.txt
grep -q 'Building Chunk: NUMBERSA.ZIP' out.txt || { cat out.txt; exit 1; }
test -f NUMBERSA.ZIP && test ! -e NUMBERS.ZIP && test ! -e QVTEMP.ZIP && test ! -e NULL
unzip -tqq NUMBERSA.ZIP
echo "installed tree splits the sample"
