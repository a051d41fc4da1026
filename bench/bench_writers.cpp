// The writers alone: XML region lists of labelled volumes and images, 8-bit and 1-bit PNG files and
// mask slices, each written again and again over the same file in a scratch folder (on the disk
// that holds the system's temporary folder). The labelled records are built once per run, outside
// the timing. The totals the XML writers print go to /dev/null while timed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ls2d/ls2d.h"
#include "ls3d/ls3d.h"
#include "ls3d/masks.h"
#include "pngio/pngio.h"
#include "tests/support/files.h"
#include "tests/support/volumes.h"

namespace {

scratch_dir& scratch()
{
    static scratch_dir dir;
    return dir;
}

// Standard output to /dev/null while it lives.
class quiet_stdout {
public:
    quiet_stdout()
    {
        std::fflush(stdout);
        saved_ = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~quiet_stdout()
    {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_;
};

enum kind { blobs50, noise50 };

grid make_grid(kind k, int slices, int rows, int cols)
{
    return k == blobs50 ? blob_grid(2, slices, rows, cols, 0.5) : noise_grid(3, slices, rows, cols, 0.5);
}

// 128 x 512 x 512 blobs, 256^3 noise: labelled as mode 0 labels them (26-neighbourhood).
const linesegmentation3dstatbig& labelled_volume(kind k)
{
    static std::unique_ptr<linesegmentation3dstatbig> volumes[2];
    auto& v = volumes[k];
    if (!v) {
        grid g = k == blobs50 ? make_grid(k, 128, 512, 512) : make_grid(k, 256, 256, 256);
        v = std::make_unique<linesegmentation3dstatbig>(volume_from_grid<linesegmentation3dstatbig>(g));
        quiet_stdout quiet;
        linesegmentation3dstatbig_cc26(v.get(), -2);
    }
    return *v;
}

void BM_xml3d(benchmark::State& state)
{
    const linesegmentation3dstatbig& v = labelled_volume(static_cast<kind>(state.range(0)));
    const std::string path = scratch().file("volume.xml");
    {
        quiet_stdout quiet;
        for (auto _ : state) linesegmentation3dstatbig_2_xml(&v, path.c_str());
    }
    state.counters["segments"] = static_cast<double>(v.linesegments);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}

// A 2048 x 2048 noise image at 50 %, 8-neighbourhood, in the three flavours.
const std::vector<unsigned char>& noise_image()
{
    static std::vector<unsigned char> pixels;
    if (pixels.empty()) {
        grid g = make_grid(noise50, 1, 2048, 2048);
        pixels = g.v;
    }
    return pixels;
}

template <class Image, class Label, class Write, class Free>
void time_xml2d(benchmark::State& state, Image im, Label label, Write write, Free release)
{
    const std::string path = scratch().file("image.xml");
    quiet_stdout quiet;
    label(&im, -2);
    for (auto _ : state) write(&im, path.c_str());
    release(&im);
}

void BM_xml2d_plain(benchmark::State& state)
{
    time_xml2d(state, linesegmentation2d_bin_2_ls(noise_image().data(), 2048, 2048, 1, 0), linesegmentation2d_cc8,
               linesegmentation2d_2_xml, linesegmentation2d_free);
}

void BM_xml2d_stat(benchmark::State& state)
{
    time_xml2d(state, linesegmentation2dstat_bin_2_ls(noise_image().data(), 2048, 2048, 1, 0),
               linesegmentation2dstat_cc8, linesegmentation2dstat_2_xml, linesegmentation2dstat_free);
}

void BM_xml2d_statbig(benchmark::State& state)
{
    // The statbig image of the same runs: written by a reader of the PNG file.
    const std::string png = scratch().file("image.png");
    bytematrix_2_greyscale_png(noise_image().data(), 2048, 2048, png.c_str());
    time_xml2d(state, linesegmentation2dstatbig_png_threshbyte_bin_2_ls(png.c_str(), 1, 255),
               linesegmentation2dstatbig_cc8, linesegmentation2dstatbig_2_xml, linesegmentation2dstatbig_free);
}

// 32 slices of 512 x 512 blobs (0/255) written as 8-bit PNG files.
void BM_png_8bit(benchmark::State& state)
{
    static grid g = make_grid(blobs50, 32, 512, 512);
    static std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b(g.v.size());
        for (size_t i = 0; i < b.size(); i++) b[i] = g.v[i] ? 255 : 0;
        return b;
    }();
    const std::string path = scratch().file("slice.png");
    for (auto _ : state)
        for (int z = 0; z < g.slices; z++)
            bytematrix_2_greyscale_png(bytes.data() + g.index(z, 0, 0), g.rows, g.cols, path.c_str());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * g.slices);
}

void BM_png_random_1bit(benchmark::State& state)
{
    const std::string path = scratch().file("random.png");
    for (auto _ : state) random_2_binary_png(2048, 2048, 0.5, path.c_str());
}

// The mask slices of a 32 x 512 x 512 blob volume.
void BM_mask_slices(benchmark::State& state)
{
    static linesegmentation3dstat v = volume_from_grid<linesegmentation3dstat>(make_grid(blobs50, 32, 512, 512));
    const std::string dir = scratch().path();
    for (auto _ : state) linesegmentation3dstat_ls_2_png(&v, dir.c_str());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * v.slices);
}

}  // namespace

BENCHMARK(BM_xml3d)->ArgName("noise")->Arg(blobs50)->Arg(noise50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_xml2d_plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_xml2d_stat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_xml2d_statbig)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_png_8bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_png_random_1bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mask_slices)->Unit(benchmark::kMillisecond);
