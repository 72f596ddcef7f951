// Loading a 16 MB firmware image (file read, header walk, MD5), beside the time md5sum takes
// over the same file in the same run: md5sum is the floor the loader is measured against.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/images/Firmware.h"
#include "common/values/ByteCodec.h"

namespace {

constexpr std::size_t kImageBytes = 16u << 20;

// A newer-format image of 16 MB: one 96-byte header before the data, the rest random so that
// the version-text search finds nothing and scans the whole file. Removed at exit.
struct BenchImage {
    BenchImage()
    {
        const std::string name = "dyx-bench-fw-" + std::to_string(std::random_device{}()) + ".nvm";
        path = std::filesystem::temp_directory_path() / name;
        std::vector<std::uint8_t> image(kImageBytes);
        std::mt19937 rng(7);
        for (auto& b : image)
            b = static_cast<std::uint8_t>(rng());
        ByteWriter w(image);
        w.Fill(0, 96, 0);
        w.LE32(16, static_cast<std::uint32_t>(kImageBytes - 96));
        w.LE32(32, 0xFFFFFFFF);
        w.LE32(36, 4);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    ~BenchImage()
    {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    std::filesystem::path path;
};

const std::filesystem::path& ImagePath()
{
    static const BenchImage image;
    return image.path;
}

void BM_FirmwareLoad(benchmark::State& state)
{
    const auto& path = ImagePath();
    for (auto _ : state) {
        CFirmware fw(path);
        benchmark::DoNotOptimize(fw.GetMd5Text().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * std::int64_t(kImageBytes));
}
BENCHMARK(BM_FirmwareLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Md5sumTool(benchmark::State& state)
{
    const std::string command = "md5sum '" + ImagePath().string() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("md5sum failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * std::int64_t(kImageBytes));
}
BENCHMARK(BM_Md5sumTool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
