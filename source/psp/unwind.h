/*
 * unwind.h - the one non-local exit of the engine.
 *
 * Where the design jumps to a catch frame (a memory tag's unwind target on
 * allocation failure, the error handle's catch frames, the statement frames of
 * the compilers), the raiser throws kiv::Unwind aimed at a target and the frame
 * is an RAII guard whose try block turns it back into a value. Unlike longjmp
 * this runs the destructors of everything in between. An unwind aimed at a
 * target other than the frame's own passes through it untouched, so nested
 * frames behave exactly as nested jump buffers would.
 *
 * No exception may reach application code: KIV_API_TRY / KIV_API_CATCH
 * bracket the bodies of entry points that applications call, and callbacks
 * into application code, and turn anything that escapes into a result code.
 * Functions that the engine's libraries call among themselves must let an
 * Unwind pass to the frame it is aimed at (turning it into a code there would
 * break an outer frame); KIV_STD_TRY / KIV_STD_CATCH bracket those, so that
 * only a standard exception (std::bad_alloc from a standard container)
 * becomes a code, in the function that caused it.
 */
#ifndef KIV_PSP_UNWIND_H
#define KIV_PSP_UNWIND_H

#include "psptypes.h"

#ifdef __cplusplus

#include <exception>

/* An unwind target: only its address matters. */
struct psp_unwind_target {
    int unused_;
};

namespace kiv {

/* The exception type of every non-local exit. Default visibility so that a
 * throw in one library is caught by a frame in another. */
class KIV_EXPORT Unwind {
  public:
    Unwind(const PSP_UNWIND_TARGET *target, int value) noexcept : target_(target), value_(value) {}
    const PSP_UNWIND_TARGET *target() const noexcept { return target_; }
    int value() const noexcept { return value_; }

  private:
    const PSP_UNWIND_TARGET *target_;
    int value_;
};

/* Throws an Unwind aimed at `target` carrying `value`. */
[[noreturn]] KIV_EXPORT void unwindTo(const PSP_UNWIND_TARGET *target, int value);

/* A catch frame. run() calls the body and returns 0 when it completes, or the
 * value of an unwind aimed at this frame. */
class UnwindFrame {
  public:
    UnwindFrame() = default;
    UnwindFrame(const UnwindFrame &) = delete;
    UnwindFrame &operator=(const UnwindFrame &) = delete;

    PSP_UNWIND_TARGET *target() noexcept { return &target_; }

    template <class Body>
    int run(Body &&body) {
        try {
            body();
            return 0;
        } catch (const Unwind &u) {
            if (u.target() != &target_) throw;
            return u.value();
        }
    }

  private:
    PSP_UNWIND_TARGET target_{};
};

} // namespace kiv

/* Bracket the body of a public extern "C" function: anything that escapes
 * becomes `code`. */
#define KIV_API_TRY try {
#define KIV_API_CATCH(code)                                                                                            \
    }                                                                                                                  \
    catch (...) {                                                                                                      \
        return (code);                                                                                                 \
    }
#define KIV_API_CATCH_VOID                                                                                             \
    }                                                                                                                  \
    catch (...) {                                                                                                      \
        return;                                                                                                        \
    }

/* Bracket the body of a function that other engine code calls: a standard
 * exception becomes `code`; kiv::Unwind (not a std::exception) passes. */
#define KIV_STD_TRY try {
#define KIV_STD_CATCH(code)                                                                                            \
    }                                                                                                                  \
    catch (const std::exception &) {                                                                                   \
        return (code);                                                                                                 \
    }

#endif /* __cplusplus */

#endif /* KIV_PSP_UNWIND_H */
