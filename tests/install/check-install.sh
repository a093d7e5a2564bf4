#!/bin/sh
# Installs the build into a temporary root and checks what an administrator gets: the tree, the
# programs without a display, the desktop entry, the service unit and its sandbox, the man
# pages, the Debian packages (file lists, dependencies, stripped binaries with their debug
# symbols beside them, lintian where it is installed, programs unpacked from them) and programs
# of their own built against the installed libraries and run: the document example's files are
# checked by the installed tovrin-doc, the example client meets the real console (EXAMPLE_TEST,
# a test binary of the tree that takes the client's path from TOVRIN_EXAMPLE_CLIENT), and a
# program with names of its own is built through pkg-config.
#   check-install.sh SOURCE_DIR BUILD_DIR VERSION DEBIAN_VERSION PREFIX SYSCONFDIR LIBDIR
#                    PROGRAMS EXAMPLE_TEST
# PROGRAMS: "program:package ...".
set -eu

source_dir=$1 build_dir=$2 version=$3 debian_version=$4 prefix=$5 sysconfdir=$6 libdir=$7
programs=$8 example_test=$9
major=${version%%.*}
packages_all="tovrin tovrin-client libtovrin-agent$major libtovrin-docio$major libtovrin-dev"
# Each shared library and the header its API begins with.
libraries="agent:agent/ClientAgent.h docio:docio/L_ReadWriteFactory.h"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# The sorted list of files under $1, relative to it.
files_of() { (cd "$1" && find . -type f -o -type l | sed 's|^\./|/|' | LC_ALL=C sort); }
# Without any window system.
headless() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
# The project headers that header $1 (a path in the tree) needs, itself included: exactly
# these are installed, so that the API's own includes resolve and nothing else is shipped.
header_closure() {
  todo=$1 seen=""
  while [ -n "$todo" ]; do
    set -- $todo
    header=$1
    shift
    todo=$*
    case " $seen " in *" $header "*) continue ;; esac
    seen="$seen $header"
    todo="$todo $(sed -n 's|^#include "\(.*\)"$|\1|p' "$source_dir/$header")"
  done
  echo $seen | tr ' ' '\n'
}

# What each package must hold, from the programs, man pages and libraries of the source tree.
expected() {  # package
  for entry in $programs; do
    [ "${entry#*:}" = "$1" ] && echo "$prefix/bin/${entry%%:*}"
  done
  for page in "$source_dir"/man/*.scd; do
    name=$(basename "$page" .scd)
    program=${name%.*}
    package=tovrin
    for entry in $programs; do
      [ "${entry%%:*}" = "$program" ] && package=${entry#*:}
    done
    [ "$package" = "$1" ] && echo "$prefix/share/man/man${name##*.}/$name.gz"
  done
  echo "$prefix/share/doc/$1/copyright"
  echo "$prefix/share/doc/$1/changelog.Debian.gz"
  case $1 in
    tovrin)
      echo "$prefix/share/applications/tovrin.desktop"
      echo "$prefix/share/bash-completion/completions/tovrin-ctl"
      echo "$prefix/share/icons/hicolor/scalable/apps/tovrin.svg"
      echo "$prefix/share/tovrin/translations/tovrin_zh_CN.qm"
      echo "$prefix/share/zsh/vendor-completions/_tovrin-ctl"
      echo "$prefix/lib/systemd/system/tovrin-serve.service"
      echo "$sysconfdir/default/tovrin-serve"
      echo "$sysconfdir/tovrin/alerts.conf" ;;
    tovrin-client)
      echo "$prefix/lib/systemd/system/tovrin-client.service"
      echo "$sysconfdir/default/tovrin-client" ;;
    libtovrin-agent$major | libtovrin-docio$major)
      library=${1#libtovrin-}
      library=${library%$major}
      echo "$libdir/libtovrin-$library.so.$major"
      echo "$libdir/libtovrin-$library.so.$version" ;;
    libtovrin-dev)
      for entry in $libraries; do
        echo "$libdir/libtovrin-${entry%%:*}.so"
        echo "$libdir/pkgconfig/tovrin-${entry%%:*}.pc"
        header_closure "${entry#*:}" | sed "s|^|$prefix/include/tovrin/|"
      done | sort -u
      for file in TovrinConfig.cmake TovrinConfigVersion.cmake TovrinTargets.cmake; do
        echo "$libdir/cmake/Tovrin/$file"
      done
      ls "$build_dir"/CMakeFiles/Export/*/TovrinTargets-*.cmake 2>/dev/null |
        sed "s|.*/|$libdir/cmake/Tovrin/|" | sort -u ;;
  esac
}
all_expected() { for p in $packages_all; do expected "$p"; done | LC_ALL=C sort -u; }

# Every program answers --version and --help without a display.
check_programs() {  # root
  for entry in $programs; do
    program=$1$prefix/bin/${entry%%:*}
    out=$(headless "$program" --version 2>&1) || fail "$program --version exited $?"
    echo "$out" | grep -qx "${entry%%:*} $version" || fail "$program --version printed: $out"
    out=$(headless "$program" --help 2>&1) || fail "$program --help exited $?"
    [ -n "$out" ] || fail "$program --help printed nothing"
  done
}

echo "== install into a temporary root"
root=$work/root
DESTDIR=$root cmake --install "$build_dir" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
files_of "$root" >"$work/installed"
all_expected >"$work/expected"
diff -u "$work/expected" "$work/installed" || fail "installed files differ from the expected (- missing, + unexpected)"
check_programs "$root"

echo "== desktop entry"
desktop-file-validate "$root$prefix/share/applications/tovrin.desktop" || fail "desktop-file-validate"

echo "== shell completion"
# What is installed is what the installed tool prints, and each shell reads it.
for shell in bash zsh; do
  case $shell in
    bash) script=$root$prefix/share/bash-completion/completions/tovrin-ctl ;;
    zsh) script=$root$prefix/share/zsh/vendor-completions/_tovrin-ctl ;;
  esac
  headless "$root$prefix/bin/tovrin-ctl" completion $shell | cmp -s - "$script" ||
    fail "$script is not what tovrin-ctl completion $shell prints"
  if command -v $shell >/dev/null; then
    $shell -n "$script" || fail "$shell cannot read $script"
  else
    echo "SKIP: $shell is not here; $script is not read"
  fi
done

echo "== service unit"
if command -v systemd-analyze >/dev/null && [ -d /usr/lib/systemd/system ]; then
  # A root of its own holding the installed unit, program and environment file, the targets
  # the unit names, and the share directory it opens for writing.
  vroot=$work/verify
  mkdir -p "$vroot$prefix/lib/systemd/system" "$vroot$prefix/bin" "$vroot$sysconfdir/default" \
    "$vroot/srv/tovrin"
  cp /usr/lib/systemd/system/*.target "$vroot$prefix/lib/systemd/system/"
  for service in tovrin-client tovrin-serve; do
    cp "$root$prefix/lib/systemd/system/$service.service" "$vroot$prefix/lib/systemd/system/"
    cp "$root$prefix/bin/$service" "$vroot$prefix/bin/"
    cp "$root$sysconfdir/default/$service" "$vroot$sysconfdir/default/"
    # Warnings (an unknown setting, a bad value) leave the exit code 0: any output fails too.
    if ! out=$(systemd-analyze verify --man=no --root="$vroot" $service.service 2>&1) ||
      [ -n "$out" ]; then
      fail "systemd-analyze verify $service: $out"
    fi
  done
else
  echo "SKIP: systemd-analyze is not here; the unit is not verified"
fi
# The sandbox of every unit: an exposure of 2.0 at most (the threshold counts tenths).
if command -v systemd-analyze >/dev/null && systemd-analyze security --help 2>&1 | grep -q -- --offline; then
  for unit in "$root$prefix"/lib/systemd/system/*.service; do
    out=$(systemd-analyze security --offline=true --threshold=20 "$unit" 2>&1) ||
      fail "$(basename "$unit") is exposed more than 2.0: $(echo "$out" | grep -v '✓')"
    echo "$out" | tail -1
  done
else
  echo "SKIP: no systemd-analyze security --offline here; the units' sandbox is not rated"
fi

echo "== man pages"
for page in "$root$prefix"/share/man/man*/*; do
  out=$(zcat "$page" | LC_ALL=C.UTF-8 groff -k -Tutf8 -ww -z -man 2>&1) || fail "groff $page exited $?"
  [ -z "$out" ] || fail "groff warns on $page: $out"
  zcat "$page" | LC_ALL=C.UTF-8 groff -k -Tutf8 -man 2>/dev/null | grep -q "$version" ||
    fail "$page does not name version $version"
done

echo "== Debian packages"
packages=$work/packages
cpack -G DEB -B "$packages" --config "$build_dir/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
unpacked=$work/unpacked
debug=$work/debug
arch=$(dpkg --print-architecture)
for package in $packages_all; do
  deb=$packages/${package}_${debian_version}_$arch.deb
  [ -f "$deb" ] || { fail "no package $deb"; continue; }
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | LC_ALL=C sort >"$work/$package.list"
  expected "$package" | LC_ALL=C sort >"$work/$package.expected"
  diff -u "$work/$package.expected" "$work/$package.list" || fail "$package holds other files"
  depends=$(dpkg-deb -f "$deb" Depends)
  case $package in
    tovrin) wanted="libqt6widgets6 libqt6gui6 libqt6core6 libc6 libssl3 zlib1g qt6-qpa-plugins qt6-translations-l10n fonts-wqy-microhei adduser" ;;
    tovrin-client) wanted="libqt6core6 libc6 adduser" ;;
    libtovrin-agent*) wanted="libqt6core6 libsodium23 libc6" ;;
    libtovrin-docio*) wanted="libqt6core6 libpugixml1v5 libc6" ;;
    libtovrin-dev) wanted="libtovrin-agent$major libtovrin-docio$major qt6-base-dev" ;;
  esac
  for dependency in $wanted; do
    echo "$depends" | tr ',' '\n' | grep -q "^ *$dependency\( \|$\)" ||
      fail "$package does not depend on $dependency: $depends"
  done
  dpkg-deb -x "$deb" "$unpacked"
  ddeb=$packages/$package-dbgsym_${debian_version}_$arch.ddeb
  [ -f "$ddeb" ] && dpkg-deb -x "$ddeb" "$debug"
done
# Stripped, hardened binaries, each with its debug symbols in a -dbgsym package.
for binary in $(find "$unpacked" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF"' _ {} \; -print); do
  name=${binary#$unpacked}
  readelf -S "$binary" | grep -q '\.debug_info' && fail "$name is not stripped"
  readelf -lW "$binary" | grep -q GNU_RELRO || fail "$name has no RELRO"
  readelf -dW "$binary" | grep -q 'BIND_NOW\|FLAGS.*NOW' || fail "$name binds lazily"
  id=$(readelf -nW "$binary" | sed -n 's/.*Build ID: *//p')
  [ -f "$debug/usr/lib/debug/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug" ] ||
    fail "no -dbgsym package holds the debug symbols of $name"
done
if command -v lintian >/dev/null; then
  # No error and no warning; of the hardening notes only a binary without a function to fortify.
  lintian --fail-on error,warning --display-info "$packages"/*.deb "$packages"/*.ddeb \
    >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian"; }
  grep "hardening-" "$work/lintian.log" | grep -v "hardening-no-fortify-functions" &&
    fail "lintian finds binaries without Debian's hardening"
else
  echo "SKIP: lintian is not here; the packages are not checked against Debian's policy"
fi
deb=$packages/tovrin_${debian_version}_$arch.deb
dpkg-deb -I "$deb" conffiles | grep -qx "$sysconfdir/tovrin/alerts.conf" ||
  fail "tovrin does not keep $sysconfdir/tovrin/alerts.conf as a conffile"
deb=$packages/tovrin-client_${debian_version}_$arch.deb
if [ -f "$deb" ]; then
  dpkg-deb -I "$deb" conffiles | grep -qx "$sysconfdir/default/tovrin-client" ||
    fail "tovrin-client: the environment file is not a conffile"
  for script in postinst prerm postrm; do
    dpkg-deb -I "$deb" "$script" | sh -n || fail "tovrin-client: $script missing or not shell"
  done
  dpkg-deb -e "$deb" "$work/tovrin-client.control"
  code=0
  sh "$source_dir/tests/install/check-maintainer-scripts.sh" "$work/tovrin-client.control" || code=$?
  case $code in
    0) ;;
    77) echo "SKIP: no mount namespace here; the maintainer scripts did not run" ;;
    *) fail "tovrin-client's maintainer scripts" ;;
  esac
fi
check_programs "$unpacked"

echo "== the examples on the installed libraries"
# Builds examples/$1 against the installed copy into $work/$1; further arguments go before cmake.
build_example() {
  name=$1
  shift
  env "$@" cmake -S "$source_dir/examples/$name" -B "$work/$name" -G Ninja \
    -DCMAKE_PREFIX_PATH="$root$prefix" >"$work/$name.log" 2>&1 &&
    cmake --build "$work/$name" >>"$work/$name.log" 2>&1
}
# With no pkg-config in sight: the libraries' own dependencies (libsodium, pugixml) are theirs
# alone. The document example sets no C++ standard: the target brings its own.
nothing=$work/no-pkg-config
mkdir -p "$nothing"
build_example docio PKG_CONFIG_LIBDIR="$nothing" PKG_CONFIG_PATH= ||
  { cat "$work/docio.log"; fail "examples/docio does not build against the installed copy"; }
build_example agent PKG_CONFIG_LIBDIR="$nothing" PKG_CONFIG_PATH= ||
  { cat "$work/agent.log"; fail "examples/agent does not build against the installed copy"; }
# A component the package does not have is named.
mkdir -p "$work/missing"
printf '%s\n' 'cmake_minimum_required(VERSION 3.25)' 'project(missing LANGUAGES CXX)' \
  'find_package(Tovrin REQUIRED COMPONENTS agent nosuch)' >"$work/missing/CMakeLists.txt"
if cmake -S "$work/missing" -B "$work/missing/build" -DCMAKE_PREFIX_PATH="$root$prefix" \
  >"$work/missing.log" 2>&1; then
  fail "find_package(Tovrin COMPONENTS nosuch) succeeded"
else
  grep -q "Tovrin has no component nosuch" "$work/missing.log" ||
    { cat "$work/missing.log"; fail "no clear error for a missing component"; }
fi

doc=$root$prefix/bin/tovrin-doc
if [ -x "$work/docio/docio_example" ]; then
  for form in model.TXT model.XML model.bin; do
    out=$(cd "$work" && "$work/docio/docio_example" "$form") || fail "docio_example $form exited $?"
    [ "$out" = "Model/Beam: steel S235, 4.25 m, 12 elements" ] || fail "docio_example $form: $out"
    "$doc" check "$work/$form" --schema "$source_dir/examples/docio/model.schema" ||
      fail "tovrin-doc check refuses docio_example's $form"
  done
fi
if [ -x "$work/agent/agent_example" ]; then
  TOVRIN_EXAMPLE_CLIENT=$work/agent/agent_example "$example_test" >"$work/example-client.log" 2>&1 ||
    { cat "$work/example-client.log"; fail "the example client against the real console"; }
  grep -q "SKIPPED" "$work/example-client.log" &&
    echo "SKIP: no private network namespace here; the example client did not meet the console"
fi

echo "== a program of its own through pkg-config"
# pkg-config's sysroot puts the staging root before every path, Qt's too: Qt's folders are
# linked into it. The compiler's default standard, and global names the headers also use.
ln -s /usr/include/$(gcc -dumpmachine)/qt6 "$root$prefix/include/$(gcc -dumpmachine)/qt6" 2>/dev/null ||
  { mkdir -p "$root$prefix/include/$(gcc -dumpmachine)" && ln -s /usr/include/$(gcc -dumpmachine)/qt6 "$root$prefix/include/$(gcc -dumpmachine)/"; }
ln -s "$libdir/qt6" "$root$libdir/qt6"
if flags=$(PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_PATH="$root$libdir/pkgconfig" \
  pkg-config --cflags --libs tovrin-agent tovrin-docio 2>&1) &&
  c++ "$source_dir/tests/install/own_names.cpp" $flags -o "$work/own_names" >"$work/own_names.log" 2>&1; then
  out=$(cd "$work" && LD_LIBRARY_PATH=$root$libdir QT_QPA_PLATFORM=offscreen "$work/own_names" own.TXT) ||
    fail "own_names exited $?: $out"
  [ "$out" = "$(printf 'exe %s\ndoc 42' "$(readlink -f "$work/own_names")")" ] ||
    fail "own_names printed: $out"
else
  cat "$work/own_names.log"
  fail "a program of its own does not build with pkg-config's flags: $flags"
fi
rm -f "$root$prefix/include/$(gcc -dumpmachine)/qt6" "$root$libdir/qt6"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all install checks passed"
