#pragma once

// The thin layer over the operating system: everything the core needs from
// the file system and the locale, with one POSIX and one Windows branch.

#include "ConfinedFolder.h"
#include "Console.h"
#include "FaultHook.h"
#include "Files.h"
#include "Locale.h"
#include "ProjectLock.h"
