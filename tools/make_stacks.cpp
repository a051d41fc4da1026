// Writes the benchmark stacks, deterministically, as FOLDER/NAME/slice%06i.png (8-bit grey,
// libpng's default compression and filters), and prints "NAME PREFIX SLICES" for each:
//   blobs      128 x 512 x 512, 50 % foreground in smooth blobs (seed 2 as bench_ls3d's 50 %
//              blobs, smoothing radius 2: about 1.87 M segments), values 0 and 255;
//   noise      256^3, every voxel foreground with probability 1/2 (bench_ls3d's, seed 3);
//   porous     128 x 512 x 512 grey: smooth noise with grain, about 40 % of it at 128 or above,
//              as a CT scan of a porous material looks;
//   greynoise  96 x 1024 x 1024 grey, every value uniform in 0..255: at 200..255 under the
//              6-neighbourhood it falls apart into millions of regions;
//   noise-SxRxC-P  S slices of R x C, every voxel foreground with probability P % (seed 7): small
//              stacks for whole-program runs under a memory checker;
//   blobs-SxRxC-P  S slices of R x C, P % foreground in smooth blobs (seed 2, radius 2).
// A stack whose folder holds the stamp of the same description is left as it is.
//
//   orvane_make_stacks FOLDER [NAME...]   (no name: the four large ones)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/tool_main.h"
#include "tests/support/volumes.h"

namespace {

struct dims {
    int slices, rows, cols;
};

// Grey slice z into the writer's fixture.
using slice_source = std::function<void(int z, std::vector<uint16_t>& samples)>;

void write_grey_stack(const std::string& prefix, const dims& d, const slice_source& slice)
{
    png_fixture f;
    f.width = d.cols;
    f.height = d.rows;
    f.samples.resize(static_cast<size_t>(d.rows) * d.cols);
    for (int z = 0; z < d.slices; z++) {
        slice(z, f.samples);
        write_png(slice_path(prefix, z), f);
    }
}

uint64_t mix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Random values on a lattice of the given spacing, interpolated with smoothstep weights: noise
// smooth at that scale.
class value_noise {
public:
    value_noise(uint64_t seed, const dims& d, int spacing) : spacing_(spacing)
    {
        n_[0] = d.slices / spacing + 2;
        n_[1] = d.rows / spacing + 2;
        n_[2] = d.cols / spacing + 2;
        v_.resize(static_cast<size_t>(n_[0]) * n_[1] * n_[2]);
        for (size_t i = 0; i < v_.size(); i++) v_[i] = static_cast<float>(mix(seed * 0x100000001b3ull + i) >> 40) / 16777216.0f;
    }

    // One axis position: lower lattice index and the smoothed weight of the upper one.
    void at(int p, int& cell, float& w) const
    {
        cell = p / spacing_;
        float t = static_cast<float>(p % spacing_) / static_cast<float>(spacing_);
        w = t * t * (3.0f - 2.0f * t);
    }

    // Adds amplitude x the noise to the row (z, y) of out.
    void add_row(int z, int y, float amplitude, float* out, int cols) const
    {
        int cz, cy;
        float wz, wy;
        at(z, cz, wz);
        at(y, cy, wy);
        const float* p00 = &v_[(static_cast<size_t>(cz) * n_[1] + cy) * n_[2]];
        const float* p01 = p00 + n_[2];
        const float* p10 = p00 + static_cast<size_t>(n_[1]) * n_[2];
        const float* p11 = p10 + n_[2];
        for (int x = 0; x < cols; x++) {
            int cx;
            float wx;
            at(x, cx, wx);
            auto line = [&](const float* p) { return p[cx] + wx * (p[cx + 1] - p[cx]); };
            float a = line(p00) + wy * (line(p01) - line(p00));
            float b = line(p10) + wy * (line(p11) - line(p10));
            out[x] += amplitude * (a + wz * (b - a));
        }
    }

private:
    int spacing_;
    int n_[3];
    std::vector<float> v_;
};

void make_porous(const std::string& prefix, const dims& d, uint64_t seed)
{
    // Three octaves: pores of a few tens of voxels with rougher walls.
    const int spacings[] = {24, 12, 6};
    const float amplitudes[] = {1.0f, 0.5f, 0.25f};
    std::vector<value_noise> octaves;
    for (int o = 0; o < 3; o++) octaves.emplace_back(seed + o, d, spacings[o]);
    size_t plane = static_cast<size_t>(d.rows) * d.cols;
    std::vector<float> field(plane * d.slices, 0.0f);
    for (int z = 0; z < d.slices; z++)
        for (int y = 0; y < d.rows; y++)
            for (int o = 0; o < 3; o++)
                octaves[o].add_row(z, y, amplitudes[o], field.data() + z * plane + static_cast<size_t>(y) * d.cols,
                                   d.cols);

    // Level and spread from an evenly spaced sample: 40 % above the level. Two phases, dark and
    // bright, with soft walls between them (a two-peaked histogram) and grain on top.
    std::vector<float> sample;
    for (size_t i = 0; i < field.size(); i += 61) sample.push_back(field[i]);
    auto k = static_cast<std::ptrdiff_t>(0.6 * static_cast<double>(sample.size()));
    std::nth_element(sample.begin(), sample.begin() + k, sample.end());
    float level = sample[k];
    double mean = 0, square = 0;
    for (float s : sample) mean += s, square += double(s) * s;
    mean /= static_cast<double>(sample.size());
    float gain = static_cast<float>(2.5 / std::sqrt(square / static_cast<double>(sample.size()) - mean * mean));

    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> grain(-12, 12);
    write_grey_stack(prefix, d, [&](int z, std::vector<uint16_t>& samples) {
        const float* f = field.data() + z * plane;
        for (size_t i = 0; i < plane; i++) {
            float g = 128.0f + 90.0f * std::tanh(gain * (f[i] - level)) + static_cast<float>(grain(rng) + grain(rng));
            samples[i] = static_cast<uint16_t>(std::clamp(std::lround(g), 0L, 255L));
        }
    });
}

void make_greynoise(const std::string& prefix, const dims& d, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    write_grey_stack(prefix, d, [&](int, std::vector<uint16_t>& samples) {
        for (size_t i = 0; i < samples.size(); i += 8) {
            uint64_t r = rng();
            for (size_t j = 0; j < 8 && i + j < samples.size(); j++) samples[i + j] = static_cast<uint16_t>((r >> (8 * j)) & 0xff);
        }
    });
}

struct stack {
    std::string name;
    dims d;
    uint64_t seed;
    std::function<void(const std::string&, const dims&, uint64_t)> make;
};

const stack stacks[] = {
    {"blobs", {128, 512, 512}, 2,
     [](const std::string& p, const dims& d, uint64_t s) { write_stack(p, blob_grid(s, d.slices, d.rows, d.cols, 0.5, 2)); }},
    {"noise", {256, 256, 256}, 3,
     [](const std::string& p, const dims& d, uint64_t s) { write_stack(p, noise_grid(s, d.slices, d.rows, d.cols, 0.5)); }},
    {"porous", {128, 512, 512}, 4, make_porous},
    {"greynoise", {96, 1024, 1024}, 5, make_greynoise},
};

// noise-SxRxC-P or blobs-SxRxC-P, or nothing for a name of another form.
std::optional<stack> small_stack(const std::string& name)
{
    int slices = 0, rows = 0, cols = 0, percent = 0, used = 0;
    char kind[8] = {};
    if (std::sscanf(name.c_str(), "%7[a-z]-%dx%dx%d-%d%n", kind, &slices, &rows, &cols, &percent, &used) != 5 ||
        used != static_cast<int>(name.size()) || slices < 1 || rows < 1 || cols < 1 || percent < 0 || percent > 100)
        return std::nullopt;
    const double density = percent / 100.0;
    if (std::string(kind) == "noise")
        return stack{name, {slices, rows, cols}, 7, [density](const std::string& p, const dims& d, uint64_t s) {
                         write_stack(p, noise_grid(s, d.slices, d.rows, d.cols, density));
                     }};
    if (std::string(kind) == "blobs")
        return stack{name, {slices, rows, cols}, 2, [density](const std::string& p, const dims& d, uint64_t s) {
                         write_stack(p, blob_grid(s, d.slices, d.rows, d.cols, density, 2));
                     }};
    return std::nullopt;
}

// Bumped whenever a generator's output changes, so that old stacks are made anew.
constexpr int generation = 1;

int make(int argc, char** argv)
{
    const bool asked = argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h");
    if (argc < 2 || asked || argv[1][0] == '-') {
        std::printf("orvane_make_stacks FOLDER [blobs|noise|porous|greynoise|noise-SxRxC-P|blobs-SxRxC-P ...]\n");
        return asked ? 0 : 1;
    }
    std::filesystem::path folder = argv[1];
    std::vector<std::string> wanted(argv + 2, argv + argc);
    if (wanted.empty())
        for (const stack& s : stacks) wanted.emplace_back(s.name);
    for (const std::string& w : wanted) {
        std::optional<stack> small = small_stack(w);
        const stack* s = small ? &*small : nullptr;
        for (const stack& t : stacks)
            if (w == t.name) s = &t;
        if (!s) {
            std::printf("orvane_make_stacks: unknown stack %s\n", w.c_str());
            return 1;
        }
        std::filesystem::path dir = folder / s->name;
        std::string prefix = (dir / "slice").string();
        std::ostringstream description;
        description << s->name << ' ' << s->d.slices << ' ' << s->d.rows << ' ' << s->d.cols << " seed " << s->seed
                    << " generation " << generation << '\n';
        std::filesystem::path stamp = dir / "stamp";
        std::ifstream old(stamp);
        std::string seen((std::istreambuf_iterator<char>(old)), {});
        if (seen != description.str()) {
            std::filesystem::create_directories(dir);
            std::filesystem::remove(stamp);
            s->make(prefix, s->d, s->seed);
            std::ofstream(stamp) << description.str();
        }
        std::printf("%s %s %i\n", s->name.c_str(), prefix.c_str(), s->d.slices);
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv) { return run_tool("orvane_make_stacks", make, argc, argv); }
