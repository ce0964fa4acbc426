/*
 * Builds the sample pictures by running ImageMagick's convert in a temporary directory and reading
 * the results back into strings. Jpegs makes the set on first use through Make, which calls
 * Convert for each picture and shortens one of them with CutAfterHeader. A convert that fails
 * throws, so tests do not run on missing samples.
 */
#include "slides/tests/jpeg_fixtures.h"

#include <stdexcept>
#include <vector>

#include "tests/support/test_env.h"

namespace slidestest {
namespace {

std::string Convert(const dbvtest::TempDir& dir, const std::string& name,
                    std::vector<std::string> options) {
    std::vector<std::string> argv = {"/usr/bin/convert"};
    argv.insert(argv.end(), options.begin(), options.end());
    // The output name must come last; its .jpg ending selects the format.
    argv.push_back(dir / name);
    const auto r = dbvtest::Run(argv);
    if (r.status != 0)
        throw std::runtime_error("convert (Debian package imagemagick) failed: " + r.err);
    return dbvtest::ReadFile(dir / name);
}

// Keeps everything up to the start-of-scan segment and 20 bytes of scan data:
// a valid header followed by data that ends far too soon.
std::string CutAfterHeader(const std::string& jpeg) {
    const size_t sos = jpeg.find("\xFF\xDA");
    if (sos == std::string::npos) throw std::runtime_error("no scan in fixture");
    // The segment length is big-endian and counts its own two bytes but not the marker, hence the
    // extra 2 below. A length of 12 keeps 34 bytes from the marker on.
    const size_t length = (static_cast<unsigned char>(jpeg[sos + 2]) << 8) |
                          static_cast<unsigned char>(jpeg[sos + 3]);
    return jpeg.substr(0, sos + 2 + length + 20);
}

JpegFixtures Make() {
    dbvtest::TempDir dir;
    JpegFixtures f;
    f.baseline = Convert(dir, "b.jpg", {"-size", "16x16", "xc:blue"});
    f.progressive = Convert(dir, "p.jpg", {"-size", "16x16", "xc:red", "-interlace", "JPEG"});
    f.cmyk = Convert(dir, "c.jpg", {"-size", "16x16", "xc:green", "-colorspace", "CMYK"});
    // A detailed image at high quality gives far more than 20 bytes of scan data, so the cut
    // really removes some.
    f.truncated = CutAfterHeader(
        Convert(dir, "t.jpg", {"-size", "64x64", "plasma:fractal", "-quality", "95"}));
    f.html =
        "<!DOCTYPE html>\n<html><head><title>404</title></head>"
        "<body>Sayfa bulunamadi</body></html>\n";
    return f;
}

}  // namespace

const JpegFixtures& Jpegs() {
    // If Make throws, the static stays uninitialized and the next call tries again.
    static const JpegFixtures fixtures = Make();
    return fixtures;
}

}  // namespace slidestest
