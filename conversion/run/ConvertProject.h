#pragma once

#include "LogLines.h"
#include "RunOutcome.h"
#include "XmlDoc.h"

#include <functional>
#include <string>
#include <string_view>

namespace tavrin {

// The conversion alone, for what stresses the planner and the executor
// call by call: the fault-injection tests, the hostile-folder tests (which
// kill a run at any call), the property test with its random faults, the
// fuzz target (which has no disk at all) and the benchmark. It takes no
// lock, needs no project file on disk and saves no log, so a fault
// injected into every rename or a kill at any call meets the moves alone.
// The programs, and the other tests of a conversion, call RunProject.
//
// Moves every region file listed in the project into one folder per region
// number under its new name, removes emptied track folders and logs each
// notable step. `projectFolder` ends with the directory separator; nothing
// outside it is touched, and no symbolic link inside it is followed. Before
// anything is moved every track is checked; a track number that does not fit
// throws tavrin::Error with nothing on disk touched, as does a project folder
// that cannot be opened. Names in log lines have their control characters
// escaped.
ConvertOutcome ConvertProject(const XmlDoc& doc, const std::string& projectFolder, LogLines& log,
                              const MessageCallback& showMessage, ConvertTally* tally = nullptr);

} // namespace tavrin
