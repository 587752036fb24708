// replay_main.cpp - runs a libFuzzer target over saved inputs without
// libFuzzer, so that builds with g++ (the sanitizer and development presets)
// compile every target and replay its seed corpus as a test.
//
// Usage: kiv_fuzz_replay_<target> PATH...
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Optional in a target: null when the target does not define it.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

bool runOne(const fs::path &path) {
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
    (void)LLVMFuzzerTestOneInput(copy, bytes.size()); // libFuzzer ignores the value too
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
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    bool ok = true;
    for (int i = 1; i < argc; ++i) ok = collect(argv[i], inputs) && ok;
    if (LLVMFuzzerInitialize != nullptr) (void)LLVMFuzzerInitialize(&argc, &argv);
    for (const fs::path &p : inputs) ok = runOne(p) && ok;
    std::printf("replay: %zu inputs\n", inputs.size());
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 1;
    }
    return ok ? 0 : 1;
}
