// Built once per layer against that layer's library alone, with
// TAVRIN_ABOVE naming a header of a layer above it (or beside it): the
// build must fail, since a layer sees only the layers below it.
#include TAVRIN_ABOVE

int TavrinUpwardInclude()
{
    return 0;
}
