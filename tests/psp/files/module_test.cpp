// Loading modules by name: "lib<name>.so" through the library search path,
// looking functions up, unloading, the refusals (missing library,
// unresolved symbols, names that are paths), and a missing module not
// searched for again until it could have appeared.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "file_test_util.h"
#include "kivtest.h"
#include "psp/files/file_internal.h"
#include "psp/psp.h"

namespace {

// Every dlopen of this test program passes through here and is counted, so
// that a test sees whether psp_load searched the library path.
std::atomic<unsigned> dlopenCalls{0};

} // namespace

extern "C" void *dlopen(const char *file, int mode) noexcept {
    using Next = void *(*)(const char *, int);
    static const auto next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "dlopen"));
    dlopenCalls.fetch_add(1);
    return next(file, mode);
}

namespace {

// Waits until the times of dir are old enough for psp_load to vouch for
// (a build or a test may just have changed it).
void waitTillSettled(const char *dir) {
    struct stat st {};
    ASSERT_EQ(0, stat(dir, &st));
    timespec now{};
    ASSERT_EQ(0, clock_gettime(CLOCK_REALTIME, &now));
    auto ns = [](const timespec &t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
    const int64_t age = ns(now) - std::max(ns(st.st_mtim), ns(st.st_ctim));
    if (age <= kiv::psp::kModuleSettledNs)
        std::this_thread::sleep_for(std::chrono::nanoseconds(kiv::psp::kModuleSettledNs - age + 50000000));
}

class PspModule : public kivtest::TempDirTest {};

TEST_F(PspModule, LoadLookUpAndUnload) {
    PSP_MOD_CTX mod = nullptr;
    ASSERT_EQ(sOKAY, psp_load("kivtestmod", &mod));
    ASSERT_NE(nullptr, mod);
    EXPECT_STREQ("kivtestmod", mod->name);
    ASSERT_NE(nullptr, mod->OSData);
    EXPECT_NE(nullptr, mod->OSData->hLib);

    void *fcn = nullptr;
    EXPECT_EQ(sOKAY, psp_getFcnAddr(mod, "kivtestmod_answer", &fcn));
    ASSERT_NE(nullptr, fcn);
    EXPECT_EQ(42, reinterpret_cast<int (*)(void)>(fcn)());

    fcn = reinterpret_cast<void *>(1);
    EXPECT_EQ(sOKAY, psp_getFcnAddr(mod, "kiv_dbLoad", &fcn));
    EXPECT_EQ(nullptr, fcn);

    EXPECT_EQ(sOKAY, psp_unload(mod));
}

TEST_F(PspModule, MissingOrBrokenModulesAreNotFound) {
    PSP_MOD_CTX sentinel = reinterpret_cast<PSP_MOD_CTX>(0x1234);
    PSP_MOD_CTX mod = sentinel;
    EXPECT_EQ(sNOTFOUND, psp_load("kivtestmod_missing", &mod));
    EXPECT_EQ(sentinel, mod) << "nothing is stored for a missing module";

    // The library is there and loads with lazy binding; immediate binding
    // refuses it.
    void *lazy = dlopen(KIV_TESTMOD_DIR "/libkivtestmod_unresolved.so", RTLD_LAZY);
    ASSERT_NE(nullptr, lazy) << dlerror();
    dlclose(lazy);
    EXPECT_EQ(sNOTFOUND, psp_load("kivtestmod_unresolved", &mod));
    EXPECT_EQ(sentinel, mod);

    EXPECT_EQ(eINVNULLARG, psp_unload(nullptr));
}

TEST_F(PspModule, AMissingModuleIsSearchedForAgainOnlyOnceItCouldBeThere) {
    waitTillSettled(KIV_TESTMOD_DIR);
    PSP_MOD_CTX mod = nullptr;

    // A library that is there but does not load is searched for every time:
    // what it lacks can appear without its directory changing.
    EXPECT_EQ(sNOTFOUND, psp_load("kivtestmod_unresolved", &mod));
    unsigned searches = dlopenCalls.load();
    EXPECT_EQ(sNOTFOUND, psp_load("kivtestmod_unresolved", &mod));
    EXPECT_EQ(searches + 1, dlopenCalls.load());

    const std::string name = "kivtestmod_late" + std::to_string(getpid());
    EXPECT_EQ(sNOTFOUND, psp_load(name.c_str(), &mod));
    searches = dlopenCalls.load();
    EXPECT_EQ(sNOTFOUND, psp_load(name.c_str(), &mod));
    EXPECT_EQ(sNOTFOUND, psp_load(name.c_str(), &mod));
    EXPECT_EQ(searches, dlopenCalls.load()) << "a module found missing is remembered as missing";
    EXPECT_EQ(nullptr, mod);

    // Installed now, into a searched directory: found at the next load.
    const std::string file = std::string(KIV_TESTMOD_DIR) + "/lib" + name + ".so";
    std::filesystem::copy_file(std::string(KIV_TESTMOD_DIR) + "/libkivtestmod.so", file);
    EXPECT_EQ(sOKAY, psp_load(name.c_str(), &mod));
    std::filesystem::remove(file);
    ASSERT_NE(nullptr, mod);
    void *fcn = nullptr;
    EXPECT_EQ(sOKAY, psp_getFcnAddr(mod, "kivtestmod_answer", &fcn));
    ASSERT_NE(nullptr, fcn);
    EXPECT_EQ(42, reinterpret_cast<int (*)(void)>(fcn)());
    EXPECT_EQ(sOKAY, psp_unload(mod));
}

TEST_F(PspModule, NameIsNeverAPath) {
    // libsub/kivtestmod.so relative to the current directory would load if
    // the name were taken as a path.
    const std::string sub = tmp_.file("libsub");
    ASSERT_EQ(0, mkdir(sub.c_str(), 0777));
    std::filesystem::copy_file(std::string(KIV_TESTMOD_DIR) + "/libkivtestmod.so", sub + "/kivtestmod.so");
    KIV_EXPECT_CHILD_OK([&] {
        ASSERT_EQ(0, chdir(tmp_.path().c_str()));
        void *byPath = dlopen("libsub/kivtestmod.so", RTLD_NOW);
        ASSERT_NE(nullptr, byPath) << dlerror();
        dlclose(byPath);
        PSP_MOD_CTX mod = nullptr;
        EXPECT_EQ(sNOTFOUND, psp_load("sub/kivtestmod", &mod));
        EXPECT_EQ(nullptr, mod);
    });
}

} // namespace
