#include <benchmark/benchmark.h>

#include "common/crypto/Md5.h"
#include "common/crypto/Sha256.h"

#include <vector>

// One DAK derivation: 1000 SHA-256 rounds, as the station runs it for every device it
// personalises.
static void BM_DeriveDak(benchmark::State& state)
{
    CSha256 sha;
    for (auto _ : state) {
        sha.DeriveDak("ABCD-EFGH-IJKL-MNOP");
        benchmark::DoNotOptimize(sha.GetDigest());
    }
}
BENCHMARK(BM_DeriveDak);

// MD5 of a firmware-sized image, as every loaded image is identified.
static void BM_Md5Image(benchmark::State& state)
{
    const std::vector<unsigned char> image(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        CMd5 md5;
        md5.Update(image.data(), static_cast<std::uint32_t>(image.size()));
        md5.Final();
        benchmark::DoNotOptimize(md5.GetDigest());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Md5Image)->Arg(1 << 20);
