#pragma once

// Whole files and paths: reading the project file, finding where it really
// lies, and where the program itself lies. All paths are UTF-8 texts.

#include <cstdint>
#include <filesystem>
#include <string>

namespace tavrin::platform {

// The host's directory separator.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// The reason given for something at a file's name that is no file (a
// folder where a file should be, a FIFO, a device, a socket).
inline constexpr const char* kNotRegularFileReason = "not a regular file";

// What a run says of a folder it cannot open, lock or find where it really
// lies (a project's folder, an export's source or destination, the folder a
// destination is to be made in), with the system's reason.
inline constexpr const char* kUnableToOpenFolderFormat = "Unable to open folder \"%s\": %s";

// A file opened for reading; others may still read it but not write it
// (where the system supports such sharing).
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Opens a regular file (never blocking on a FIFO planted at its name);
    // false otherwise, with errno set and `reason` (when given) saying why:
    // kNotRegularFileReason for a FIFO or a device, else the system's words.
    bool Open(const std::string& path, std::string* reason = nullptr);
    // Reads up to `size` bytes; returns the count, 0 at the end, -1 on error.
    long long Read(char* buffer, std::size_t size);
    // The file's size in bytes, 0 when unknown.
    std::uint64_t Size() const;

private:
    void Close();

    std::string path_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// A path of the standard library from a UTF-8 text, and back: the program's
// paths are UTF-8 everywhere, while the standard library's narrow strings are
// in the ANSI code page on Windows.
inline std::filesystem::path PathOf(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string TextOf(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Reads a whole file; throws tavrin::Error "Unable to open file \"%s\"" when
// it cannot be opened and "Unable to read file \"%s\"" when a read fails.
std::string ReadWholeFile(const std::string& path);

// Tells the system that a large array will be filled soon, so that it may back
// it with large pages (fewer page faults). Only advice: nothing changes when
// the system does not follow it.
void AdviseLargeArray(void* data, std::size_t bytes);

// The absolute, lexically normalised form of a path (no link is resolved).
std::string AbsolutePath(const std::string& path);

// The path of the file itself: absolute, with every symbolic link, "." and
// ".." resolved. Empty, with the system's reason, when it cannot be found.
std::string RealPath(const std::string& path, std::string* reason = nullptr);

// The folder part of a path, up to and including its last separator (on
// Windows also a slash or a drive colon); empty when it has none.
std::string FolderPart(const std::string& path);

// The folder that really holds a file: the folder part of its real path, with
// the trailing separator. Throws tavrin::Error "Unable to open file \"%s\""
// with the system's reason when the file cannot be found.
std::string RealFolderOf(const std::string& file);

// Creates the folder `path` (its parent must exist) with the permission bits
// `mode` (POSIX; narrowed by the umask). True when it was created or stood
// there already as a folder; false with the system's reason otherwise.
bool CreateFolder(const std::string& path, std::uint32_t mode, std::string* reason = nullptr);

// The folder holding the running program's executable, with a trailing
// separator; empty when it cannot be found.
std::string ExecutableFolder();

// The folder where this user's programs keep what they can make again (a
// cache), with a trailing separator: $XDG_CACHE_HOME when it is an absolute
// path, else ~/.cache/ on POSIX; %LOCALAPPDATA% on Windows. Empty when the
// environment names none. The folder may not exist yet.
std::string UserCacheFolder();

// Creates the folder `path` and every missing folder above it, as
// CreateFolder does each. True when it stands there as a folder.
bool CreateFolders(const std::string& path, std::uint32_t mode, std::string* reason = nullptr);

// This computer's name, as the system gives it (UTF-8); empty when unknown.
std::string HostName();

} // namespace tavrin::platform
