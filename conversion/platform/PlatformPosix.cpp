// The platform layer on POSIX systems (Linux, macOS and the BSDs).

#include "Error.h"
#include "Platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <langinfo.h>
#include <locale.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace tavrin::platform {

namespace {

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string SystemMessage(int err)
{
    return std::generic_category().message(err);
}

int ErrnoOf(Fault fault)
{
    switch (fault) {
    case Fault::None: return 0;
    case Fault::AccessDenied: return EACCES;
    case Fault::ReadOnly: return EROFS;
    case Fault::NoSpace: return ENOSPC;
    case Fault::NotFound: return ENOENT;
    case Fault::NotSupported: return EINVAL;
    case Fault::NoHardLinks: return EPERM;
    case Fault::IoError: return EIO;
    }
    return EIO;
}

// True when an installed fault hook fails this call; errno is then set as
// the system would set it.
bool Injected(Service service, const std::string& path)
{
    if (!detail::faultHook) [[likely]]
        return false;
    const Fault fault = detail::faultHook->Before(service, path);
    if (fault == Fault::None)
        return false;
    errno = ErrnoOf(fault);
    return true;
}

} // namespace

bool FileExists(const std::string& path)
{
    if (path.find_first_of("*?") != std::string::npos)
        return false;
    struct stat st {};
    return !Injected(Service::Stat, path) && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool ForceDirectories(const std::string& path)
{
    if (path.empty())
        return false;
    if (IsFolder(path))
        return true;
    // Usually only the last folder is missing.
    std::string last = path;
    while (last.size() > 1 && last.back() == '/')
        last.pop_back();
    if (!Injected(Service::MakeFolder, last) && ::mkdir(last.c_str(), 0777) == 0)
        return true;
    if (errno != ENOENT)
        return IsFolder(last);
    // Create each missing prefix that ends before a separator, outermost
    // first, then the whole path.
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos < path.size() && path[pos] != '/')
            continue;
        if (path[pos - 1] == '/')
            continue; // doubled or trailing separator
        const std::string prefix = path.substr(0, pos);
        if ((Injected(Service::MakeFolder, prefix) || ::mkdir(prefix.c_str(), 0777) != 0) && !IsFolder(prefix))
            return false; // a file in the way, or the system refused
    }
    return true;
}

MoveResult MoveFileNoReplace(const std::string& from, const std::string& to, std::string* reason)
{
    auto failed = [&](int err) {
        if (PathExists(to))
            return MoveResult::TargetExists;
        if (reason)
            *reason = SystemMessage(err);
        return MoveResult::Failed;
    };

#if defined(__linux__)
    if (!Injected(Service::Rename, to) &&
        ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return MoveResult::Moved;
    if (errno != EINVAL && errno != ENOSYS)
        return failed(errno);
    // The file system does not know RENAME_NOREPLACE: fall through to
    // link + unlink, which refuses an existing target just as well.
#elif defined(__APPLE__)
    if (!Injected(Service::Rename, to) && ::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0)
        return MoveResult::Moved;
    if (errno != ENOTSUP && errno != EINVAL)
        return failed(errno);
#endif

    if (!Injected(Service::Link, to) && ::link(from.c_str(), to.c_str()) == 0) {
        if (!Injected(Service::Unlink, from) && ::unlink(from.c_str()) == 0)
            return MoveResult::Moved;
        const int err = errno;
        // Keep the file under its one old name. The new name is ours: it was
        // made by the link above, which never replaces anything.
        if (Injected(Service::Unlink, to) || ::unlink(to.c_str()) != 0) {
            if (reason)
                *reason = SystemMessage(err) + "; the file is now under both names";
            return MoveResult::Failed;
        }
        return failed(err);
    }
    const int err = errno;
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS && err != EXDEV)
        return failed(err);
    // A file system without hard links (FAT drives through FUSE): claim the
    // target name with an empty file made only if nothing is there, then
    // rename over that placeholder of ours. Another program could still put
    // a file there between the two steps only by removing ours first.
    if (Injected(Service::RenameChecked, to))
        return failed(errno);
    const int placeholder = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (placeholder < 0)
        return errno == EEXIST ? MoveResult::TargetExists : failed(errno);
    ::close(placeholder);
    if (::rename(from.c_str(), to.c_str()) == 0)
        return MoveResult::Moved;
    const int renameErr = errno;
    ::unlink(to.c_str());
    return failed(renameErr);
}

bool RemoveEmptyDir(const std::string& path)
{
    return !Injected(Service::RemoveFolder, path) && ::rmdir(path.c_str()) == 0;
}

InputFile::~InputFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool InputFile::Open(const std::string& path)
{
    if (fd_ >= 0)
        ::close(fd_);
    path_ = path;
    fd_ = Injected(Service::OpenForReading, path) ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return false;
    if (IsFolder(path)) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

long long InputFile::Read(char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = Injected(Service::Read, path_) ? -1 : ::read(fd_, buffer, size);
        if (n >= 0 || errno != EINTR)
            return static_cast<long long>(n);
    }
}

std::uint64_t InputFile::Size() const
{
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void WriteWholeFile(const std::string& path, std::string_view bytes)
{
    const int fd = Injected(Service::CreateForWriting, path)
                       ? -1
                       : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw Error(FormatText("Unable to create file \"%s\"", {path}));
    // A file cut short (a full disk, a failing drive) is removed rather than
    // left looking like a whole one.
    auto writeFailed = [&] {
        ::unlink(path.c_str());
        throw Error(FormatText("Unable to write file \"%s\"", {path}));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            Injected(Service::Write, path) ? -1 : ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            writeFailed();
        }
        done += static_cast<std::size_t>(n);
    }
    const bool closeInjected = Injected(Service::Close, path);
    if (::close(fd) != 0 || closeInjected)
        writeFailed();
}

void AdviseLargeArray(void* data, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kLargePage = 2u << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kLargePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

std::string AbsolutePath(const std::string& path)
{
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
    if (ec)
        return path;
    return absolute.lexically_normal().string();
}

std::string ExecutableFolder()
{
    std::string exe;
#if defined(__APPLE__)
    char buffer[4096];
    uint32_t size = sizeof buffer;
    if (_NSGetExecutablePath(buffer, &size) == 0)
        exe = buffer;
#else
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0)
        exe.assign(buffer, static_cast<std::size_t>(n));
#endif
    const auto slash = exe.rfind('/');
    if (slash == std::string::npos)
        return {};
    return exe.substr(0, slash + 1);
}

namespace {

bool IsLocaleUnset(const char* name)
{
    const std::string_view n = name ? name : "";
    return n.empty() || n == "C" || n == "POSIX" || n.substr(0, 2) == "C.";
}

// The locale name that applies to dates and times, by the usual precedence.
const char* TimeLocaleName()
{
    for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(var);
        if (value && *value)
            return value;
    }
    return nullptr;
}

} // namespace

LocaleTimeSettings ReadLocaleTimeSettings()
{
    const char* name = TimeLocaleName();
    if (IsLocaleUnset(name))
        return {};
    locale_t locale = ::newlocale(LC_TIME_MASK, name, static_cast<locale_t>(nullptr));
    if (!locale)
        return {};
    const std::string dateFormat = ::nl_langinfo_l(D_FMT, locale);
    const std::string timeFormat = ::nl_langinfo_l(T_FMT, locale);
    const std::string ampmFormat = ::nl_langinfo_l(T_FMT_AMPM, locale);
    ::freelocale(locale);
    return SettingsFromStrftimeFormats(dateFormat, timeFormat == "%r" ? ampmFormat : timeFormat);
}

LocalTime Now()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

} // namespace tavrin::platform
