/*
 * file_internal.h - helpers shared by the file, directory, path, temporary
 * file and module sources of platform support. Not for use outside libkivpsp.
 */
#ifndef KIV_PSP_FILE_INTERNAL_H
#define KIV_PSP_FILE_INTERNAL_H

#include <strings.h>

#include <cstring>

#include "psp/psp_format.h"
#include "psp/psp_internal.h"

/* The standard stream a name stands for (PSP_STD_HANDLE), or -1. The name
 * must begin with the lower-case letters "std" and then equal "stdin",
 * "stdout" or "stderr" ignoring case. */
int32_t check_for_stdio(const char *name);

namespace kiv {

/* A string in a memory tag, freed when the holder goes away (also when an
 * allocation failure unwinds through it). */
class TagString {
  public:
    TagString(char *s, PSP_MEMTAG tag) noexcept : s_(s), tag_(tag) {}
    ~TagString() {
        if (s_ != nullptr) psp_freeMem(s_, tag_, __FILE__, __LINE__);
    }
    TagString(const TagString &) = delete;
    TagString &operator=(const TagString &) = delete;

    char *get() const noexcept { return s_; }
    char *release() noexcept {
        char *s = s_;
        s_ = nullptr;
        return s;
    }

  private:
    char *s_;
    PSP_MEMTAG tag_;
};

} // namespace kiv

#endif /* KIV_PSP_FILE_INTERNAL_H */
