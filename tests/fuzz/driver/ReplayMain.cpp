// Runs a fuzz target outside libFuzzer: every file of the corpus folders given on the command
// line, then a fixed number of pseudo-random inputs derived from them (mutations by byte flips,
// truncation and repetition), so each CTest run exercises the parser on hostile input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

std::string Mutate(std::string input, std::mt19937& random) {
    std::uniform_int_distribution<int> kind(0, 3);
    switch (kind(random)) {
    case 0:
        if (!input.empty())
            input[random() % input.size()] = static_cast<char>(random());
        break;
    case 1:
        input.resize(input.empty() ? 0 : random() % input.size());
        break;
    case 2:
        input += input.substr(0, input.size() / 2);
        break;
    default:
        input.insert(input.empty() ? 0 : random() % input.size(), 1, static_cast<char>(random()));
        break;
    }
    return input;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> corpus;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i], error)) {
            std::ifstream file(entry.path(), std::ios::binary);
            corpus.emplace_back(std::istreambuf_iterator<char>(file),
                                std::istreambuf_iterator<char>());
        }
    }
    if (corpus.empty())
        corpus.emplace_back();
    std::mt19937 random(12345);
    for (const std::string& input : corpus)
        Run(input);
    for (int round = 0; round < 20000; ++round) {
        std::string input = corpus[random() % corpus.size()];
        const int mutations = 1 + static_cast<int>(random() % 8);
        for (int m = 0; m < mutations; ++m)
            input = Mutate(std::move(input), random);
        Run(input);
    }
    std::printf("replayed %zu corpus inputs and 20000 mutations\n", corpus.size());
    return 0;
}
