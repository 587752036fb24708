// unwind.cpp - raising an unwind. Kept out of line so that every library
// throws the one exported kiv::Unwind type.
#include "psp/unwind.h"

namespace kiv {

void unwindTo(const PSP_UNWIND_TARGET *target, int value) { throw Unwind(target, value); }

} // namespace kiv
