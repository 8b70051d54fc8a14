#pragma once

// The thin layer over the operating system: everything the core needs from
// the file system and the locale, with one POSIX and one Windows branch.
// All paths are UTF-8 texts.

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::platform {

// The host's directory separator.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// True only for an existing entry that is not a folder; a folder, a missing
// path or a path holding wildcard characters ('*', '?') gives false.
bool FileExists(const std::string& path);

// True when anything (file, folder, link) stands at the path.
bool PathExists(const std::string& path);

// Creates every missing folder on the path, outermost first. Succeeds at once
// when the folder is already there; returns false (never throws) when a file
// stands in the way, the drive does not exist or the system refuses.
bool ForceDirectories(const std::string& path);

enum class MoveResult { Moved, TargetExists, Failed };

// Renames a file. Never replaces anything standing at the target: then the
// result is TargetExists and the file stays where it was. On any other
// failure the result is Failed and `reason` holds the system's text.
MoveResult MoveFileNoReplace(const std::string& from, const std::string& to, std::string* reason = nullptr);

// Removes a folder only when it is empty; false when it is missing, not
// empty or the system refuses.
bool RemoveEmptyDir(const std::string& path);

// A file opened for reading; others may still read it but not write it
// (where the system supports such sharing).
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    bool Open(const std::string& path);
    // Reads up to `size` bytes; returns the count, 0 at the end, -1 on error.
    long long Read(char* buffer, std::size_t size);
    // The file's size in bytes, 0 when unknown.
    std::uint64_t Size() const;

private:
    std::string path_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Reads a whole file; throws tavrin::Error "Unable to open file \"%s\"" when
// it cannot be opened and "Unable to read file \"%s\"" when a read fails.
std::string ReadWholeFile(const std::string& path);

// Creates or replaces a file with the given bytes; throws tavrin::Error
// "Unable to create file \"%s\"" when that fails, and "Unable to write file
// \"%s\"" when the bytes cannot all be written; a file cut short is removed.
void WriteWholeFile(const std::string& path, std::string_view bytes);

// Tells the system that a large array will be filled soon, so that it may back
// it with large pages (fewer page faults). Only advice: nothing changes when
// the system does not follow it.
void AdviseLargeArray(void* data, std::size_t bytes);

// The absolute, lexically normalised form of a path.
std::string AbsolutePath(const std::string& path);

// The folder holding the running program's executable, with a trailing
// separator; empty when it cannot be found.
std::string ExecutableFolder();

// The user's date and time settings as the log file name needs them.
struct LocaleTimeSettings {
    std::string shortDateFormat = "m/d/yy"; // "/" stands for dateSeparator
    char dateSeparator = '/';
    char timeSeparator = ':';
    bool hourLeadingZero = false;
};

// Reads the user's settings; the defaults above when they cannot be read.
LocaleTimeSettings ReadLocaleTimeSettings();

// The settings that the C library's date and time formats (strftime
// conversions, as in LC_TIME's d_fmt and t_fmt) stand for.
LocaleTimeSettings SettingsFromStrftimeFormats(std::string_view dateFormat, std::string_view timeFormat);

// Fault injection, a seam for tests and fuzzing. When a hook is installed,
// each file-system call of the services above asks it first, with the path
// the call is about. The hook may change the disk itself (to play another
// program racing with us) and then let the call go on, or make the call fail
// as the system would, with the matching system error.
enum class Service {
    Stat,           // FileExists
    MakeFolder,     // each folder ForceDirectories creates
    Rename,         // the never-replacing rename of MoveFileNoReplace; path: the target
    Link,           // its fallback: a second name for the file; path: the target
    Unlink,         // its fallback: the old name removed; path: the name removed
    RenameChecked,  // its last resort: claim the target name, then rename; path: the target
    RemoveFolder,   // RemoveEmptyDir
    OpenForReading, // InputFile::Open
    Read,           // each InputFile::Read
    CreateForWriting, // WriteWholeFile's create
    Write,          // each write of WriteWholeFile
    Close,          // WriteWholeFile's close, where buffered data may still fail
};

enum class Fault {
    None,         // let the call go on
    AccessDenied, // EACCES / ERROR_ACCESS_DENIED
    ReadOnly,     // EROFS / ERROR_WRITE_PROTECT
    NoSpace,      // ENOSPC / ERROR_DISK_FULL
    NotFound,     // ENOENT / ERROR_FILE_NOT_FOUND
    NotSupported, // EINVAL / ERROR_NOT_SUPPORTED (no never-replacing rename)
    NoHardLinks,  // EPERM / ERROR_INVALID_FUNCTION
    IoError,      // EIO / ERROR_GEN_FAILURE
};

class FaultHook {
public:
    virtual ~FaultHook() = default;
    virtual Fault Before(Service service, const std::string& path) = 0;
};

// Installs a hook (nullptr removes it). Not thread-safe: install it before
// the services are used.
void SetFaultHook(FaultHook* hook);

namespace detail {
extern FaultHook* faultHook;
}

// Broken-down local time of "now".
struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalTime Now();

} // namespace tavrin::platform
