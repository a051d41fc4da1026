// PNG slice reading: greyscale_png_2_bytematrix next to a bare libpng decode of the same files.
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "pngio/pngio.h"
#include "tests/support/files.h"

namespace {

// Each benchmark iteration decodes all 8 slices of 1024 x 1024 bytes, which is 8,388,608 bytes.
constexpr int side = 1024;
constexpr int files = 8;

// Smooth grey texture with some noise, written once for all benchmarks.
const std::vector<std::string>& slice_files()
{
    // Both statics live for the whole process, so the files are written only on the first call,
    // while paths is still empty, and every benchmark reads the same files.
    static scratch_dir dir;
    static std::vector<std::string> paths;
    if (paths.empty()) {
        std::vector<unsigned char> image(static_cast<size_t>(side) * side);
        unsigned seed = 1;
        for (int f = 0; f < files; f++) {
            for (int y = 0; y < side; y++)
                for (int x = 0; x < side; x++) {
                    // A 32-bit linear congruential step; unsigned arithmetic wraps modulo 2^32.
                    seed = seed * 1664525u + 1013904223u;
                    // The sine and cosine term spans 38..218, and the noise adds 0..31 from bits
                    // 24..28 of the seed, so v stays within 38..249 before the clamp.
                    double v = 128 + 90 * std::sin(x * 0.02 + f) * std::cos(y * 0.03) + ((seed >> 24) & 31);
                    image[static_cast<size_t>(y) * side + x] = static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
                }
            paths.push_back(dir.file("slice" + std::to_string(f) + ".png"));
            // The files are written with the library's own writer, so the bare decode and the
            // library reader parse the same bytes.
            bytematrix_2_greyscale_png(image.data(), side, side, paths.back().c_str());
        }
    }
    return paths;
}

void bare_libpng(const char* path, unsigned char* out)
{
    // No transformations are set, so libpng hands back rows as they are stored: w bytes per row
    // for these 8-bit grey files. Row i lands at out + i * w.
    FILE* fp = std::fopen(path, "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, fp);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    for (png_uint_32 i = 0; i < h; i++) png_read_row(png, out + static_cast<size_t>(i) * w, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(fp);
}

void report(benchmark::State& state)
{
    // Bytes per iteration are 8 x 1024 x 1024, whichever reader ran.
    state.SetBytesProcessed(state.iterations() * int64_t(files) * side * side);
}

void BM_bare_libpng(benchmark::State& state)
{
    const auto& paths = slice_files();
    std::vector<unsigned char> out(static_cast<size_t>(side) * side);
    for (auto _ : state)
        for (const auto& p : paths) bare_libpng(p.c_str(), out.data());
    report(state);
}

void BM_greyscale_png_2_bytematrix(benchmark::State& state)
{
    const auto& paths = slice_files();
    for (auto _ : state)
        for (const auto& p : paths) {
            // This form allocates a fresh matrix for every file and frees it again, so the
            // allocation is part of the timed cost. DoNotOptimize keeps the result in use.
            bytematrix m = greyscale_png_2_bytematrix(p.c_str());
            benchmark::DoNotOptimize(m.data);
            bytematrix_free(&m);
        }
    report(state);
}

void BM_greyscale_png_2_bytematrix_filling(benchmark::State& state)
{
    const auto& paths = slice_files();
    std::vector<unsigned char> out(static_cast<size_t>(side) * side);
    for (auto _ : state)
        for (const auto& p : paths) greyscale_png_2_bytematrix(p.c_str(), out.data(), side, side);
    report(state);
}

}  // namespace

BENCHMARK(BM_bare_libpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_greyscale_png_2_bytematrix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_greyscale_png_2_bytematrix_filling)->Unit(benchmark::kMillisecond);
