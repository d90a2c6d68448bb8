// Writes the program's event sounds into the folder named on the command line:
// short chimes synthesized here, so the sounds are our own and can be rebuilt.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ui/common/WavFile.h"

namespace {

constexpr uint32_t kRate = 22050;
constexpr double kPi = 3.14159265358979323846;

struct Note {
    double Hz;
    double StartMs;
    double LengthMs;
};

// A soft bell: a fundamental with two quiet overtones, a quick attack and an
// exponential fade, so the notes do not click.
std::vector<uint8_t> Render(const std::vector<Note>& notes, double totalMs) {
    const size_t frames = static_cast<size_t>(totalMs * kRate / 1000);
    std::vector<double> mix(frames, 0.0);
    for (const Note& n : notes) {
        const size_t first = static_cast<size_t>(n.StartMs * kRate / 1000);
        const size_t count = static_cast<size_t>(n.LengthMs * kRate / 1000);
        for (size_t i = 0; i < count && first + i < frames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double attack = std::min(1.0, t / 0.008);
            const double fade = std::exp(-t * 1000.0 / (n.LengthMs * 0.35));
            const double w = 2 * kPi * n.Hz * t;
            mix[first + i] += attack * fade * (std::sin(w) + 0.25 * std::sin(2 * w) + 0.1 * std::sin(3 * w));
        }
    }
    std::vector<uint8_t> out;
    out.reserve(frames * 2);
    for (double v : mix) {
        const auto s = static_cast<int16_t>(std::lround(std::clamp(v * 0.3, -1.0, 1.0) * 32767));
        out.push_back(static_cast<uint8_t>(s & 0xFF));
        out.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
    return out;
}

void Write(const std::string& folder, const char* name, const std::vector<Note>& notes, double totalMs) {
    const std::vector<uint8_t> samples = Render(notes, totalMs);
    TWavFormat format;
    format.SampleRate = kRate;
    const std::vector<uint8_t> file = WriteWav(format, samples);
    std::ofstream out(folder + "/" + name + ".wav", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!out) throw EWavError(std::string("Cannot write ") + name);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    try {
        // A letter: two bright notes, a fourth apart.
        Write(folder, "NewMessage", {{784, 0, 260}, {1047, 130, 380}}, 520);
        // A friend comes online: a rising third; goes offline: the same falling.
        Write(folder, "Online", {{659, 0, 220}, {831, 110, 320}}, 440);
        Write(folder, "Offline", {{831, 0, 220}, {659, 110, 320}}, 440);
        // Someone joins or leaves a chat: quick, lower, three notes up or two down.
        Write(folder, "JoinChat", {{523, 0, 160}, {659, 70, 160}, {784, 140, 260}}, 420);
        Write(folder, "LeaveChat", {{587, 0, 180}, {440, 90, 300}}, 400);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
