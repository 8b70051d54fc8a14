#pragma once

// The names a region folder's sessions get. A name already taken is never
// written over: from the second attempt on the name is numbered as the log
// file's is, "... (2)", "(3)" and so on.

#include <string>
#include <string_view>

namespace tavrin::session {

// "<base>.RPP", then "<base> (<attempt>).RPP"; made a valid file name.
std::string ReaperFileName(std::string_view base, int attempt = 1);

// The folder of an Ardour session: "<base> (Ardour)", then
// "<base> (Ardour) (<attempt>)"; made a valid file name, and without the
// characters Ardour refuses in a session's name (";" besides those a file
// name may not hold).
std::string ArdourFolderName(std::string_view base, int attempt = 1);

// The session file in that folder: "<folder name>.ardour".
std::string ArdourFileName(std::string_view folderName);

} // namespace tavrin::session
