#pragma once

// tavrin-convert's messages on standard error. Each names the program and
// what it is about, "tavrin-convert: FILE: text", so that the messages of a
// batch tell which project they concern (with --quiet too, where no "== FILE"
// line comes before them). What a terminal would act on in FILE or text is
// escaped as in the log lines. Standard output is flushed first, so that
// the message follows what was printed before it.

#include <string>

inline constexpr const char* kProgram = "tavrin-convert";

// "tavrin-convert: FILE: text".
void PrintMessage(const std::string& file, const std::string& text);

// The same, the text made by printf from `format` and what follows.
#if defined(__MINGW_PRINTF_FORMAT)
__attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3)))
#elif defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void PrintMessageF(const std::string& file, const char* format, ...);

// "tavrin-convert: text", for what concerns no file (a usage error).
void PrintProgramMessage(const std::string& text);

// "tavrin-convert: FILE: reason", the reason the system's when FILE cannot
// be read at all (a folder, a file it may not open) rather than `what`, an
// exception's message. Returns the reason.
std::string ReportError(const std::string& file, const std::string& what);

// Standard output written out, or the reason it could not be, with a
// message: a full disk or a closed pipe fails like any other output.
// Returns `status`, or a worse one.
int FinishOutput(int status);

// "tavrin-convert: text" and where to read more, on standard error; returns
// the exit status of a usage error.
int UsageError(const std::string& text);
