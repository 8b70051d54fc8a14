#pragma once

#include <stdexcept>
#include <string>

namespace tavrin {

// Every error the core raises: a parse error, a file that cannot be read or
// created, a number that does not fit. The message is meant for the user as
// it stands.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replaces each "%s" in the pattern by the next argument, in order.
std::string FormatText(const std::string& pattern, std::initializer_list<std::string> args);

} // namespace tavrin
