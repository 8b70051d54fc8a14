# Building the Debian packages from debian/ with dpkg-buildpackage, in a copy
# of the source tree. Sourced by tools/package.sh and
# tools/package-reproducible-test.sh, after tools/setup.sh.

DEBIAN_PACKAGE=tavrin-project-converter

# debian_version: the package's version, from debian/changelog's newest entry.
debian_version() {
    dpkg-parsechangelog -l "$PROJECT_DIR/debian/changelog" -S Version
}

# debian_deb_name PACKAGE [EXTENSION]: the file name dpkg-buildpackage gives
# the binary package PACKAGE of this version for this machine.
debian_deb_name() {
    echo "${1}_$(debian_version)_$(dpkg-architecture -qDEB_HOST_ARCH).${2:-deb}"
}

# copy_source_tree DEST: the files git tracks, and those it would track
# (untracked, not ignored), as they are in the work tree: what a commit of it
# would hold, without build folders or anything else ignored.
copy_source_tree() {
    mkdir -p "$1"
    (cd "$PROJECT_DIR" &&
        git ls-files -z --cached --others --exclude-standard --deduplicate |
        while IFS= read -r -d '' file; do
            # A tracked file deleted in the work tree is left out.
            [ -e "$file" ] || [ -L "$file" ] && printf '%s\0' "$file"
        done |
        tar --create --null --no-recursion --files-from=- |
        tar --extract --directory "$1")
    # The same modes and times whatever the umask and the checkout's times:
    # the source tarball holds them (dpkg-source only clamps times to the
    # changelog's date, SOURCE_DATE_EPOCH).
    chmod -R u+rwX,go+rX,go-w "$1"
    find "$1" -exec touch --no-dereference --date="@$(dpkg-parsechangelog -l "$PROJECT_DIR/debian/changelog" -S Timestamp)" {} +
}

# build_debian_package OUT_DIR [nocheck]: copies the source tree into
# OUT_DIR/src/<package>-<version>/ (made anew) and builds the source and
# binary packages there with dpkg-buildpackage; the files land in OUT_DIR/src/.
# With nocheck, no tests are built or run (DEB_BUILD_OPTIONS and the build
# profile). Logs into OUT_DIR/build.log. Sets DEBIAN_SOURCE_TREE (the copy) and
# DEBIAN_CHANGES (the .changes file). Compiles through ccache where
# tools/setup.sh allows it: the outputs are the same.
build_debian_package() {
    local out_dir="$1" nocheck="${2:-}"
    local parent="$out_dir/src"
    local tree="$parent/$DEBIAN_PACKAGE-$(debian_version)"
    rm -rf "$parent"
    mkdir -p "$parent"
    copy_source_tree "$tree"

    local options=(-us -uc -j"$(nproc)")
    local build_options="${DEB_BUILD_OPTIONS:-}"
    if [ "$nocheck" = nocheck ]; then
        options+=(-Pnocheck)
        build_options="${build_options:+$build_options }nocheck"
    fi
    # The Build-Depends against what is installed: the build needs no more
    # than debian/control says (dpkg-buildpackage checks the other way).
    (cd "$tree" && dpkg-checkbuilddeps ${nocheck:+-Pnocheck})
    (
        cd "$tree"
        if use_compiler_cache; then
            export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$tree"
        fi
        DEB_BUILD_OPTIONS="$build_options" dpkg-buildpackage "${options[@]}"
    ) >"$out_dir/build.log" 2>&1 || {
        tail -n 40 "$out_dir/build.log"
        echo "dpkg-buildpackage failed; the whole log is $out_dir/build.log" >&2
        return 1
    }
    DEBIAN_SOURCE_TREE="$tree"
    DEBIAN_CHANGES="$parent/$(debian_deb_name "${DEBIAN_PACKAGE}" changes)"
    [ -f "$DEBIAN_CHANGES" ] || { echo "no $DEBIAN_CHANGES" >&2; return 1; }
}
