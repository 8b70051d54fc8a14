// libFuzzer program: any text through the name rules.
#include "FuzzBodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tavrin::fuzz::NameRules(data, size);
    return 0;
}
