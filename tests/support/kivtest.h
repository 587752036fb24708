// kivtest.h - fixtures shared by the test executables.
//
// kivtest provides the test executables' main(), which installs a GoogleTest
// environment that initialises platform
// support once per test binary and terminates it at the end, so every test
// runs against an initialised layer. Tests that need a pristine process (the
// start-up sequence itself, process-wide modes, limits) run their body in a
// forked child with kivtest::runInChild.
//
// Beside that: temporary directories, memory tags that free themselves, the
// memory-debug mode switch, and bytes as hex text. Fixtures that need the base
// library are header-only: codec_fixture.h and schema_fixture.h.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "psp/psp.h"

namespace kivtest {

// A fresh directory under the system's temporary directory, removed with all
// its contents when the object goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string &name) const;

  private:
    std::string path_;
};

// Fixture that gives each test its own temporary directory.
class TempDirTest : public ::testing::Test {
  protected:
    TempDir tmp_;
};

// Runs `body` in a forked child and returns its exit status (0 when the body
// returned normally and every assertion in it passed). Failures inside the
// child are reported on its standard error. The child never runs the parent's
// remaining tests.
int runInChild(const std::function<void()> &body);

// Expects runInChild(body) to exit with status 0. Variadic, so that commas
// inside the body need no extra parentheses.
#define KIV_EXPECT_CHILD_OK(...) EXPECT_EQ(0, ::kivtest::runInChild(__VA_ARGS__)) << "the forked child failed"

// A memory tag that lives as long as the object, in place of creating and
// freeing one by hand in each fixture; it converts to PSP_MEMTAG. Platform
// support must be initialised (it is, in every test of a kivtest binary).
class Tag {
  public:
    explicit Tag(PSP_ALLOCATOR_TYPE type = BLOCK_ALLOCATOR);
    ~Tag();
    Tag(const Tag &) = delete;
    Tag &operator=(const Tag &) = delete;

    operator PSP_MEMTAG() const { return tag_; }
    PSP_MEMTAG get() const { return tag_; }

  private:
    PSP_MEMTAG tag_;
};

// Fixture that gives each test its own memory tag.
class TagTest : public ::testing::Test {
  protected:
    Tag tag_;
};

// What a tag holds now and at most (psp_getTagMemInfo, checked).
PSP_TAG_MEM_INFO tagInfo(PSP_MEMTAG tag);
// The bytes a tag holds now.
inline int64_t tagUsed(PSP_MEMTAG tag) { return static_cast<int64_t>(tagInfo(tag).used.current); }

// Sets the memory-debug default (every request of a pooled tag a separate
// malloc) for the tags created while the object lives, then restores it.
class TagMallocMode {
  public:
    explicit TagMallocMode(bool on);
    ~TagMallocMode();
    TagMallocMode(const TagMallocMode &) = delete;
    TagMallocMode &operator=(const TagMallocMode &) = delete;

  private:
    bool old_;
};

using Bytes = std::vector<uint8_t>;

// "0A 01 FF": bytes as upper-case hex pairs.
std::string hex(const uint8_t *bytes, size_t n);
inline std::string hex(const Bytes &b) { return hex(b.data(), b.size()); }
inline std::string hex(std::string_view s) { return hex(reinterpret_cast<const uint8_t *>(s.data()), s.size()); }
inline std::string hex(const void *bytes, size_t n) { return hex(static_cast<const uint8_t *>(bytes), n); }

} // namespace kivtest
