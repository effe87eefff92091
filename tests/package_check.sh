#!/bin/sh
# Builds the Debian package from this build (or takes the one given), unpacks it into a scratch
# root and splits the sample with the program installed there, through both ways of running the
# chunk commands. Where the build is one to install (no test hooks), also shows that the test
# pause is not in it.
#   tests/package_check.sh SOURCE_DIR BUILD_DIR SAMPLE [PACKAGE]
set -eu
source_dir=$1
build=$2
sample=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
deb=${4:-$("$source_dir/scripts/package" "$build" "$work/out" | tail -1)}
case $(basename "$deb") in
  quorvel_*_*.deb) ;;
  *) echo "unexpected package name: $deb"; exit 1 ;;
esac
# The run-time dependencies are read from the programs: the C library always; the C++ run-time
# only where the build does not link it in.
depends=$(dpkg-deb -f "$deb" Depends)
case $depends in
  *libc6*) ;;
  *) echo "no run-time dependencies: $depends"; exit 1 ;;
esac
if grep -q '^QV_STATIC_CXX_RUNTIME:BOOL=ON$' "$build/CMakeCache.txt"; then
  case $depends in
    *libstdc++*|*libgcc*) echo "the C++ run-time is linked in, yet depended on: $depends"; exit 1 ;;
  esac
fi
dpkg-deb -x "$deb" "$work/root"
for file in usr/bin/quorvel usr/libexec/quorvel/qvshell usr/libexec/quorvel/pkzip \
            usr/share/man/man1/quorvel.1.gz usr/share/doc/quorvel/copyright \
            usr/share/doc/quorvel/changelog.gz; do
  test -f "$work/root/$file" || { echo "not in the package: $file"; exit 1; }
done
cmp "$work/root/usr/share/doc/quorvel/copyright" "$source_dir/LICENSE"
gzip -dc "$work/root/usr/share/man/man1/quorvel.1.gz" | cmp - "$source_dir/doc/quorvel.1"

installed=$work/root/usr/bin/quorvel
test "$("$installed" --version | tr -d '\r')" = "Quorvel 1.21" || { echo "no version"; exit 1; }
for comspec in "" "$work/root/usr/libexec/quorvel/qvshell"; do
  rm -rf "$work/run"
  mkdir "$work/run"
  cp "$sample" "$work/run/NUMBERS.ZIP"
  (
    cd "$work/run"
    if [ -n "$comspec" ]; then
      env COMSPEC="$comspec" PATH=/usr/bin:/bin "$installed" NUMBERS.ZIP 12000 >out.txt
    else
      env -u COMSPEC PATH=/usr/bin:/bin "$installed" NUMBERS.ZIP 12000 >out.txt
    fi
    tr -d '\r' <out.txt | grep '^Building Chunk:' >chunks.txt
    printf 'Building Chunk: NUMBERS%s.ZIP\n' A B C | cmp - chunks.txt ||
      { cat out.txt; exit 1; }
    test ! -e NUMBERS.ZIP && test ! -e QVTEMP.ZIP && test ! -e NULL && test ! -e 'QVLIST.$$$'
    for chunk in NUMBERSA.ZIP NUMBERSB.ZIP NUMBERSC.ZIP; do
      unzip -tqq "$chunk"
    done
  )
done

# A pipe nobody reads, named by the variable the test pause listens to: a program with the
# pause would wait on it for ever, one without it splits as ever.
if grep -q '^QV_TEST_HOOKS:BOOL=ON$' "$build/CMakeCache.txt"; then
  echo "this build has the test hooks (QV_TEST_HOOKS): the pause is not checked for"
else
  rm -rf "$work/run"
  mkdir "$work/run"
  cp "$sample" "$work/run/NUMBERS.ZIP"
  mkfifo "$work/pause" "$work/pause.go"
  (
    cd "$work/run"
    env -u COMSPEC QV_TEST_PAUSE="$work/pause" PATH=/usr/bin:/bin \
      timeout 60 "$installed" NUMBERS.ZIP 12000 >out.txt ||
      { echo "with QV_TEST_PAUSE naming a pipe, the run did not finish (status $?)"; exit 1; }
    test -f NUMBERSC.ZIP && test ! -e NUMBERS.ZIP || { cat out.txt; exit 1; }
  )
  echo "the packaged program has no test pause"
fi
echo "the package installs a program that splits the sample"
