// libFuzzer program: any bytes as a region file's header.
#include "FuzzBodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tavrin::fuzz::WavHeader(data, size);
    return 0;
}
