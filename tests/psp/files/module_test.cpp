// Loading modules by name: "lib<name>.so" through the library search path,
// looking functions up, unloading, and the refusals (missing library,
// unresolved symbols, names that are paths).
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "file_test_util.h"
#include "kivtest.h"
#include "psp/psp.h"

namespace {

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
