// Replays a fuzz corpus: feeds every file under the given directories (or the given
// files) to LLVMFuzzerTestOneInput once. Used as a ctest case so corpora never rot: a
// target's own checks trap on a broken invariant, and a file the target turns down
// (a non-zero return) fails the replay, as does finding no file at all.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {
void run_file(const std::filesystem::path& path, std::size_t& count, std::size_t& turned_down) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) != 0) {
        std::printf("turned down by the target: %s\n", path.c_str());
        ++turned_down;
    }
    ++count;
}
}  // namespace

int main(int argc, char** argv) {
    std::size_t count = 0;
    std::size_t turned_down = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg)) {
                if (entry.is_regular_file()) run_file(entry.path(), count, turned_down);
            }
        } else {
            run_file(arg, count, turned_down);
        }
    }
    std::printf("replayed %zu inputs\n", count);
    return count == 0 || turned_down > 0 ? 1 : 0;
}
