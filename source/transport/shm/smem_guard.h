// smem_guard.h - mapped segments guarded against a file cut short under the
// mapping.
//
// Any process that may write a segment file may also shorten it, and a
// touch of a mapped page past the file's end raises SIGBUS, which would end
// the process. A guarded range is looked up by the process's SIGBUS handler
// (installed with the first guard, chaining to the handler it found): a
// fault inside a guarded range replaces the whole range with private
// zero-filled pages, sets the range's `cut` flag and returns, so the touch
// goes on in harmless memory and the view sees the flag afterwards. Faults
// elsewhere go to the previous handler (or end the process as before).
//
// A range that was cut may hold a mutex that this thread had linked into
// its robust list, so it is never unmapped (the pages stay, a few per
// attacked connection). C++ only.
#pragma once

#include <atomic>
#include <cstddef>

namespace kiv::shm {

// Guards [begin, begin + len); false when every guard slot is in use.
[[nodiscard]] bool guardMapping(void *begin, size_t len, std::atomic<bool> *cut);
// Ends the guard of the range that starts at begin (before it is unmapped).
void unguardMapping(void *begin);

} // namespace kiv::shm
