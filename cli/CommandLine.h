#pragma once

#include "Commands.h"

#include <string>

// A command line as getopt_long reads it: the command's name is still the
// first operand.
struct CommandLine {
    Invocation invocation;
    unsigned given = 0; // the OptionFlags on it
    bool help = false;
    bool version = false; // -V: read no further
};

// Reads the options and operands of argv into `line`; returns why they are
// not a command line (a usage error's message), or empty.
std::string ReadCommandLine(int argc, char** argv, CommandLine& line);
