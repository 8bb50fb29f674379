// cancel_latency: how long libmapcomp takes to give up a conversion once its caller asks.
//
//   cancel_latency <compress|decompress> <map> <seconds before the cancel>
//
// Runs mapcomp_convert on another thread, says "cancel" after the given time and prints, on one
// line: the latency (from the wish to the call's return), the share of the body done by then,
// and, as the reference, the time the whole conversion would take at the rate seen so far. The
// wish is read from an atomic, as a program's cancel button would set it.

#include <mapcomp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Watch {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
};

int asked(void* user) {
    return static_cast<Watch*>(user)->stop.load(std::memory_order_relaxed) ? 1 : 0;
}

void progress(void* user, std::uint64_t done, std::uint64_t total) {
    auto* watch = static_cast<Watch*>(user);
    watch->done.store(done, std::memory_order_relaxed);
    watch->total.store(total, std::memory_order_relaxed);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: cancel_latency <compress|decompress> <map> <seconds>\n");
        return 2;
    }
    const mapcomp_operation operation =
        std::strcmp(argv[1], "compress") == 0 ? MAPCOMP_COMPRESS : MAPCOMP_DECOMPRESS;
    std::ifstream file(argv[2], std::ios::binary);
    const std::vector<char> map((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
    const auto wait = std::chrono::duration<double>(std::stod(argv[3]));

    Watch watch;
    mapcomp_callbacks callbacks{&watch, progress, asked, nullptr};
    mapcomp_status status = MAPCOMP_OK;
    Clock::time_point returned;
    const Clock::time_point started = Clock::now();
    std::thread converting([&] {
        void* output = nullptr;
        std::size_t size = 0;
        status = mapcomp_convert(operation, map.data(), map.size(), "bench.map", &output, &size,
                                 &callbacks);
        returned = Clock::now();
        mapcomp_free(output);
    });
    std::this_thread::sleep_for(wait);
    const std::uint64_t done = watch.done.load();
    const std::uint64_t total = watch.total.load();
    const Clock::time_point wished = Clock::now();
    watch.stop.store(true);
    converting.join();

    const double latency = std::chrono::duration<double>(returned - wished).count();
    const double ran = std::chrono::duration<double>(wished - started).count();
    const double share = total != 0 ? static_cast<double>(done) / static_cast<double>(total) : 0;
    std::printf(
        "%s %s: status %s, latency %.3f s, %.1f %% done after %.1f s, whole run about "
        "%.1f s\n",
        argv[1], argv[2], mapcomp_status_name(status), latency, 100 * share, ran,
        share > 0 ? ran / share : 0.0);
    return status == MAPCOMP_CANCELLED ? 0 : 1;
}
