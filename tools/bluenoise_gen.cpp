// Generates the 64 x 64 blue-noise threshold map of the ordered dithers by
// the void-and-cluster method and writes it as a C++ source file.
//
//   bluenoise_gen [output.cpp]   (standard output without an argument)
//
// The output is deterministic: a fixed seed, a fixed Gaussian energy filter
// on the torus and integer tie-breaking by cell order. Seeds are tried in
// order until the map meets the spread the ordered dither relies on.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSide = 64;
constexpr int kCells = kSide * kSide;
constexpr double kSigma = 1.5;

struct Rng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

// Energy of every cell from the occupied cells of `on`, with a Gaussian
// filter that wraps at the edges.
struct Field {
    std::vector<double> kernel;  // kernel[dy * side + dx], offsets wrapped
    std::vector<double> energy;

    Field() : kernel(kCells), energy(kCells, 0.0) {
        for (int dy = 0; dy < kSide; ++dy) {
            for (int dx = 0; dx < kSide; ++dx) {
                int ex = std::min(dx, kSide - dx), ey = std::min(dy, kSide - dy);
                kernel[dy * kSide + dx] = std::exp(-(ex * ex + ey * ey) / (2 * kSigma * kSigma));
            }
        }
    }
    void add(int cell, double sign) {
        int cx = cell % kSide, cy = cell / kSide;
        for (int y = 0; y < kSide; ++y) {
            int dy = (y - cy + kSide) % kSide;
            for (int x = 0; x < kSide; ++x) {
                int dx = (x - cx + kSide) % kSide;
                energy[y * kSide + x] += sign * kernel[dy * kSide + dx];
            }
        }
    }
    // Occupied (want = true) or free cell with the highest / lowest energy;
    // the first cell wins ties.
    int tightestCluster(const std::vector<uint8_t>& on, bool want) const {
        int best = -1;
        for (int i = 0; i < kCells; ++i)
            if (bool(on[i]) == want && (best < 0 || energy[i] > energy[best])) best = i;
        return best;
    }
    int largestVoid(const std::vector<uint8_t>& on, bool want) const {
        int best = -1;
        for (int i = 0; i < kCells; ++i)
            if (bool(on[i]) == want && (best < 0 || energy[i] < energy[best])) best = i;
        return best;
    }
};

std::vector<int> generate(uint32_t seed) {
    Rng rng{seed};
    const int initial = kCells / 10;
    std::vector<uint8_t> on(kCells, 0);
    Field field;
    for (int placed = 0; placed < initial;) {
        int c = int(rng.next() % kCells);
        if (on[c]) continue;
        on[c] = 1;
        field.add(c, 1.0);
        ++placed;
    }
    // Relax the initial pattern: move the tightest cluster into the largest
    // void until that move would put it back.
    for (int guard = 0; guard < 100000; ++guard) {
        int cluster = field.tightestCluster(on, true);
        on[cluster] = 0;
        field.add(cluster, -1.0);
        int hole = field.largestVoid(on, false);
        on[hole] = 1;
        field.add(hole, 1.0);
        if (hole == cluster) break;
    }
    std::vector<int> rank(kCells, -1);
    const std::vector<uint8_t> start = on;
    const Field startField = field;

    // Phase 1: ranks below the initial count, removing the tightest clusters.
    for (int r = initial - 1; r >= 0; --r) {
        int cluster = field.tightestCluster(on, true);
        on[cluster] = 0;
        field.add(cluster, -1.0);
        rank[cluster] = r;
    }
    // Phase 2: up to half, filling the largest voids.
    on = start;
    field = startField;
    for (int r = initial; r < kCells / 2; ++r) {
        int hole = field.largestVoid(on, false);
        on[hole] = 1;
        field.add(hole, 1.0);
        rank[hole] = r;
    }
    // Phase 3: the free cells are now the minority; fill the tightest cluster
    // of free cells, measured by an energy field of the free cells.
    Field freeField;
    std::fill(freeField.energy.begin(), freeField.energy.end(), 0.0);
    for (int i = 0; i < kCells; ++i)
        if (!on[i]) freeField.add(i, 1.0);
    for (int r = kCells / 2; r < kCells; ++r) {
        int cluster = freeField.tightestCluster(on, false);
        on[cluster] = 1;
        freeField.add(cluster, -1.0);
        rank[cluster] = r;
    }
    return rank;
}

// Smallest torus distance between the cells of the `count` smallest ranks.
double minSpread(const std::vector<int>& rank, int count) {
    std::vector<int> cells;
    for (int i = 0; i < kCells; ++i)
        if (rank[i] < count) cells.push_back(i);
    double best = 1e9;
    for (size_t i = 0; i < cells.size(); ++i) {
        for (size_t j = i + 1; j < cells.size(); ++j) {
            int dx = std::abs(cells[i] % kSide - cells[j] % kSide);
            int dy = std::abs(cells[i] / kSide - cells[j] / kSide);
            dx = std::min(dx, kSide - dx);
            dy = std::min(dy, kSide - dy);
            best = std::min(best, std::sqrt(double(dx * dx + dy * dy)));
        }
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> rank;
    uint32_t seed = 1;
    for (;; ++seed) {
        rank = generate(seed);
        double s16 = minSpread(rank, 16), s64 = minSpread(rank, 64), s256 = minSpread(rank, 256);
        std::fprintf(stderr, "seed %u: spread %.2f %.2f %.2f\n", seed, s16, s64, s256);
        if (s16 >= 11.0 && s64 >= 5.6 && s256 >= 2.8) break;
        if (seed >= 64) {
            std::fprintf(stderr, "no seed meets the spread\n");
            return 1;
        }
    }
    FILE* f = argc > 1 ? std::fopen(argv[1], "w") : stdout;
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(f,
                 "// Generated by tools/bluenoise_gen (void-and-cluster, Gaussian sigma 1.5,\n"
                 "// seed %u). Do not edit; regenerate instead.\n"
                 "#include \"kernels.h\"\n\n"
                 "namespace vl {\n\n"
                 "// One image row per four lines, sixteen values a line.\n"
                 "// clang-format off\n"
                 "const uint16_t kBlueNoise64[4096] = {\n",
                 seed);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            std::fprintf(f, "%s%d,", x % 16 == 0 ? "    " : " ", rank[y * kSide + x]);
            if (x % 16 == 15) std::fprintf(f, "\n");
        }
    }
    std::fprintf(f, "};\n// clang-format on\n\n}  // namespace vl\n");
    if (f != stdout && std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
