// libFuzzer program: any bytes as a project file.
#include "FuzzBodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tavrin::fuzz::ProjectFile(data, size);
    return 0;
}
