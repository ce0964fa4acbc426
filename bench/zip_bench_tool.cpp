// zip_bench_tool gen FILE BYTES   writes BYTES of SQL-like text to FILE
// zip_bench_tool limit FILE RUNS  times zlib's level-1 deflate of FILE held
//                                 in memory (one call; and in 512 KiB blocks)
//                                 and CRC-32 alone; prints the medians in seconds
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "zip/crc32.h"
#include "zip/za_deflate.h"

namespace {

int Generate(const std::string& path, size_t size) {
    static const char* const kNames[] = {"Ahmet",  "Mehmet",  "Ayşe",  "Fatma", "Çağrı",
                                         "Gülşen", "İbrahim", "Özlem", "Şükrü", "Ümit"};
    static const char* const kCities[] = {"İstanbul",  "Ankara", "İzmir",     "Bursa",
                                          "Eskişehir", "Muğla",  "Çanakkale", "Diyarbakır"};
    std::mt19937_64 rng(42);
    std::ofstream out(path, std::ios::binary);
    std::string line;
    size_t written = 0;
    long id = 1;
    while (written < size) {
        if (id % 500 == 1) {
            line = "INSERT INTO `musteri` (`id`,`ad`,`sehir`,`bakiye`,`kayit`,`notlar`) VALUES\r\n";
        } else {
            line.clear();
        }
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "(%ld,'%s %c.','%s',%lu.%02lu,'20%02lu-%02lu-%02lu %02lu:%02lu:%02lu','", id,
                      kNames[rng() % 10], char('A' + rng() % 26), kCities[rng() % 8],
                      (unsigned long)(rng() % 1000000), (unsigned long)(rng() % 100),
                      (unsigned long)(rng() % 25), (unsigned long)(1 + rng() % 12),
                      (unsigned long)(1 + rng() % 28), (unsigned long)(rng() % 24),
                      (unsigned long)(rng() % 60), (unsigned long)(rng() % 60));
        line += buf;
        static const char* const kWords[] = {
            "ödeme",   "yapıldı", "kontrol", "edildi",  "müşteri", "aradı",  "fatura",
            "kesildi", "iade",    "talep",   "ediyor",  "teslim",  "alındı", "bekliyor",
            "şube",    "merkez",  "hesap",   "kapandı", "yeni",    "kayıt",  "güncellendi",
            "sipariş", "iptal",   "kargo",   "adres",   "değişti", "tutar",  "eksik"};
        const int words = int(rng() % 8);
        for (int w = 0; w < words; ++w) {
            line += kWords[rng() % std::size(kWords)];
            line += ' ';
        }
        line += (id % 500 == 0) ? "');\r\n" : "'),\r\n";
        ++id;
        const size_t n = std::min(line.size(), size - written);
        out.write(line.data(), static_cast<std::streamsize>(n));
        written += n;
    }
    return out ? 0 : 1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int Limit(const std::string& path, int runs) {
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<char> out(za::TZADeflater::OutputCapacity(data.size()));
    // The zlib format is what deflateInit gives; raw deflate is the same
    // compression without the Adler-32 sum, the fastest zlib can do.
    std::vector<double> zlibTimes, rawTimes, blockTimes, crcTimes;
    size_t packed = 0, blockPacked = 0;
    uint32_t crc = 0;
    auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    for (int r = 0; r < runs; ++r) {
        for (auto format : {za::TZADeflater::Format::Zlib, za::TZADeflater::Format::Raw}) {
            auto t0 = std::chrono::steady_clock::now();
            za::TZADeflater deflater(1, format);
            packed = deflater.Deflate(data.data(), data.size(), out.data(), out.size(), true);
            deflater.End(true);
            auto t1 = std::chrono::steady_clock::now();
            (format == za::TZADeflater::Format::Raw ? rawTimes : zlibTimes)
                .push_back(seconds(t0, t1));
        }
        {
            // The same deflate fed in 512 KiB blocks with a sync flush
            // between them into one block-sized buffer, still in memory: the
            // way the archive writer calls zlib, without reading, checksum
            // or writing.  Its small buffers stay in the cache.
            auto t0 = std::chrono::steady_clock::now();
            za::TZADeflater deflater(1, za::TZADeflater::Format::Raw);
            const size_t block = 524288;
            std::vector<char> buf(za::TZADeflater::OutputCapacity(block));
            size_t total = 0;
            for (size_t at = 0; at < data.size(); at += block) {
                const size_t n = std::min(block, data.size() - at);
                total +=
                    deflater.Deflate(data.data() + at, n, buf.data(),
                                     za::TZADeflater::OutputCapacity(n), at + n == data.size());
            }
            deflater.End(true);
            blockTimes.push_back(seconds(t0, std::chrono::steady_clock::now()));
            blockPacked = total;
        }
        auto t0 = std::chrono::steady_clock::now();
        crc = za::Crc32(data.data(), data.size());
        crcTimes.push_back(seconds(t0, std::chrono::steady_clock::now()));
    }
    std::printf("zlib %.4f raw %.4f blocks %.4f crc32 %.4f packed %zu blockpacked %zu crc %08x\n",
                Median(zlibTimes), Median(rawTimes), Median(blockTimes), Median(crcTimes), packed,
                blockPacked, crc);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "gen") return Generate(argv[2], std::stoull(argv[3]));
    if (argc == 4 && std::string(argv[1]) == "limit") return Limit(argv[2], std::stoi(argv[3]));
    std::cerr << "usage: zip_bench_tool gen FILE BYTES | limit FILE RUNS\n";
    return 2;
}
