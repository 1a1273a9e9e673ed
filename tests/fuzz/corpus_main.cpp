// Replays a fuzz target's corpus without the fuzzing engine: every file of
// every folder named on the command line (or the file itself) goes to
// LLVMFuzzerTestOneInput once, so any compiler can run the corpus as a
// regression test. A broken rule aborts inside the target.

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_check.h"

namespace fs = std::filesystem;

static std::vector<fs::path> inputs_of(const fs::path &arg)
{
    std::vector<fs::path> files;
    if (fs::is_directory(arg)) {
        for (const fs::directory_entry &e : fs::directory_iterator(arg))
            if (e.is_regular_file())
                files.push_back(e.path());
        std::sort(files.begin(), files.end());
    } else if (fs::is_regular_file(arg)) {
        files.push_back(arg);
    }
    return files;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s FOLDER|FILE...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; i++) {
        std::vector<fs::path> files = inputs_of(argv[i]);
        if (files.empty()) {
            fprintf(stderr, "%s: no inputs in %s\n", argv[0], argv[i]);
            return 1;
        }
        for (const fs::path &file : files) {
            std::ifstream in(file, std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            fprintf(stderr, "input %s (%zu bytes)\n", file.c_str(), bytes.size());
            // A heap block of exactly the input's size, so that a read past
            // its end is caught under the address sanitizer.
            std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
            std::copy(bytes.begin(), bytes.end(), exact.get());
            LLVMFuzzerTestOneInput(exact.get(), bytes.size());
        }
        fprintf(stderr, "%zu inputs from %s passed\n", files.size(), argv[i]);
    }
    return 0;
}
