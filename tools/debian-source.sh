# Debian source packages, for what is built for Windows from Debian's own
# sources (expat, Qt). Sourced by tools/windows.sh and tools/windows-qt.sh.

# apt-get source needs a deb-src entry; without one, the machine's own
# entries are copied as source entries.
ensure_source_entries() {
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    if apt-get source --print-uris expat >/dev/null 2>&1; then
        return
    fi
    echo "Adding deb-src entries for the machine's Debian release"
    local list=/etc/apt/sources.list.d/tavrin-deb-src
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo tee "$list.sources" >/dev/null
    elif grep -q '^deb ' /etc/apt/sources.list 2>/dev/null; then
        sed -n -e 's/^deb /deb-src /p' /etc/apt/sources.list | $sudo tee "$list.list" >/dev/null
    else
        local codename
        codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
        echo "deb-src http://deb.debian.org/debian $codename main" | $sudo tee "$list.list" >/dev/null
    fi
    $sudo apt-get update -qq
}

# source_versions PACKAGE: the versions the deb-src entries offer, newest first.
source_versions() {
    apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -rV | uniq
}

# fetch_debian_source PACKAGE VERSION FOLDER: unpacks that source into FOLDER.
fetch_debian_source() {
    (cd "$3" && apt-get source -qq "$1=$2" >/dev/null 2>&1) || return 1
    echo "$1 $2 from Debian's sources"
}

# fetch_newest_source PACKAGE FOLDER: unpacks the newest source that downloads
# (a mirror may lack a security update's source: the next older one is taken).
fetch_newest_source() {
    local version
    for version in $(source_versions "$1"); do
        if fetch_debian_source "$1" "$version" "$2"; then
            return
        fi
        rm -rf "${2:?}/"*
    done
    echo "no source of $1 could be downloaded" >&2
    return 1
}
