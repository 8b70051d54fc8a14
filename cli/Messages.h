#pragma once

// tavrin-convert's messages on standard error. Each names the program and
// what it is about, "tavrin-convert: FILE: text", so that the messages of a
// batch tell which project they concern (with --quiet too, where no "== FILE"
// line comes before them). What a terminal would act on in FILE or text is
// escaped as in the log lines. Standard output is flushed first, so that
// the message follows what was printed before it.

#include <string>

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
