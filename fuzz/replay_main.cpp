// replay_main.cpp - runs a libFuzzer target over saved inputs without
// libFuzzer, so that builds with g++ (the sanitizer and development presets)
// compile every target and replay its seed corpus as a test. Every target is
// linked into this one program, with its entry points renamed after it
// (fuzz/CMakeLists.txt); KIV_FUZZ_REPLAY_TARGETS lists their names.
//
// Usage: kiv_fuzz_replay TARGET PATH...   (kiv_fuzz_replay --list names them)
// Each PATH is an input file or a directory whose regular files are inputs
// (taken in name order, not recursively). Each input is copied into a block
// of exactly its size, as libFuzzer does, so that AddressSanitizer sees a read
// one byte past its end. The target reports a fault by crashing; the replay
// fails when a path cannot be read or when there was no input at all.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#ifndef KIV_FUZZ_REPLAY_TARGETS
#error "KIV_FUZZ_REPLAY_TARGETS lists the targets: KIV_FUZZ_TARGET(name) for each"
#endif

// Each target's LLVMFuzzerTestOneInput and, optional in a target (null when
// it does not define it), its LLVMFuzzerInitialize.
#define KIV_FUZZ_TARGET(name)                                                                                          \
    extern "C" int kivFuzzOne_##name(const uint8_t *data, size_t size);                                                \
    extern "C" int kivFuzzInit_##name(int *argc, char ***argv) __attribute__((weak));
KIV_FUZZ_REPLAY_TARGETS
#undef KIV_FUZZ_TARGET

namespace {

namespace fs = std::filesystem;

struct Target {
    const char *name;
    int (*testOneInput)(const uint8_t *data, size_t size);
    int (*initialize)(int *argc, char ***argv);
};

#define KIV_FUZZ_TARGET(name) {#name, kivFuzzOne_##name, kivFuzzInit_##name},
constexpr Target kTargets[] = {KIV_FUZZ_REPLAY_TARGETS};
#undef KIV_FUZZ_TARGET

const Target *findTarget(const char *name) {
    for (const Target &t : kTargets)
        if (std::strcmp(t.name, name) == 0) return &t;
    return nullptr;
}

bool runOne(const Target &target, const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return false;
    }
    std::printf("replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
    std::fflush(stdout); // the name is out before a crash in the target
    // An empty input still gets a block of its own, never a null pointer.
    auto *copy = static_cast<uint8_t *>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (copy == nullptr) return false;
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    (void)target.testOneInput(copy, bytes.size()); // libFuzzer ignores the value too
    std::free(copy);
    return true;
}

// The inputs a path names: the path itself, or a directory's files in order.
bool collect(const fs::path &path, std::vector<fs::path> &inputs) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        if (!fs::is_regular_file(path, ec)) {
            std::fprintf(stderr, "replay: %s is neither a file nor a directory\n", path.c_str());
            return false;
        }
        inputs.push_back(path);
        return true;
    }
    std::vector<fs::path> files;
    for (const fs::directory_entry &e : fs::directory_iterator(path, ec))
        if (e.is_regular_file()) files.push_back(e.path());
    if (ec) {
        std::fprintf(stderr, "replay: cannot list %s: %s\n", path.c_str(), ec.message().c_str());
        return false;
    }
    std::sort(files.begin(), files.end());
    inputs.insert(inputs.end(), files.begin(), files.end());
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const Target &t : kTargets) std::printf("%s\n", t.name);
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TARGET PATH...\n       %s --list\n", argv[0], argv[0]);
        return 2;
    }
    const Target *target = findTarget(argv[1]);
    if (target == nullptr) {
        std::fprintf(stderr, "replay: no fuzz target %s (--list names them)\n", argv[1]);
        return 2;
    }
    std::vector<fs::path> inputs;
    bool ok = true;
    for (int i = 2; i < argc; ++i) ok = collect(argv[i], inputs) && ok;
    if (target->initialize != nullptr) (void)target->initialize(&argc, &argv);
    for (const fs::path &p : inputs) ok = runOne(*target, p) && ok;
    std::printf("replay: %zu inputs\n", inputs.size());
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 1;
    }
    return ok ? 0 : 1;
}
